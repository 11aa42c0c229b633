/*
 * Reads a process's name from procfs afresh on each call.
 */
#include "program_name.h"

#include <fstream>

namespace daridav::channel {

std::string programNameOf(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A failed open ends here too: getline then reads nothing.
    if (!std::getline(comm, name)) return {};
    return name;
}

}  // namespace daridav::channel
