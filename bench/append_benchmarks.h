// The ways of appending one record to a file that the benchmark puts side by side.
#pragma once

namespace daridav::bench {

// Registers every way at every message size and thread count. The name of each
// benchmark is "<way>/<message length>/threads:<n>"; the floor's way is "floor".
void registerAppendBenchmarks();

// Message length 0 stands for the short example: "[INFO] started 3 jobs".
inline constexpr int kShortMessage = 0;
inline constexpr int kLongMessage = 1000;

}  // namespace daridav::bench
