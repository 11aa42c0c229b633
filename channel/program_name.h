// The name the kernel keeps for a process (its comm, at most 15 characters).
#pragma once

#include <sys/types.h>

#include <string>

namespace daridav::channel {

// Empty once the process has gone, or for a pid that names none.
std::string programNameOf(pid_t pid);

}  // namespace daridav::channel
