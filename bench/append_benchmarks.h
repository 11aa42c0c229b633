// The ways of appending one record to a file that the benchmark puts side by side.
#pragma once

#include <cstddef>

namespace daridav::bench {

// Registers every way at every message size and thread count. The name of each
// benchmark is "<way>/<message length>/threads:<n>"; the floor's way is "floor".
void registerAppendBenchmarks();

// Message length 0 stands for the short example: "[INFO] started 3 jobs".
inline constexpr int kShortMessage = 0;
inline constexpr int kLongMessage = 1000;

// The floor's record, formatted by hand into record (2 kB is room for either message), as
// LogInfo's would be now; returns its length.
inline constexpr size_t kRecordByHandSize = 2048;
size_t formatRecordByHand(char* record, bool longMessage);

}  // namespace daridav::bench
