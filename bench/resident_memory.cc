/*
 * Scans /proc/self/status word by word for the resident size and returns -1 if the field is not
 * found.
 */
#include "resident_memory.h"

#include <fstream>
#include <string>

namespace daridav::bench {

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return -1;
}

}  // namespace daridav::bench
