// Where the benchmarks keep their files: a folder of this run's own, which only its user
// may enter. In the shared temporary folder a fixed name could be another user's symlink,
// and the log or the listener's copy would then be written through it.
#pragma once

#include <string>

namespace daridav::bench {

// The path of name in the run's folder, made at the first call.
std::string benchFile(const std::string& name);

// Removes the run's folder and all in it.
void removeBenchFiles();

}  // namespace daridav::bench
