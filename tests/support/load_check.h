// Reads a log written by the load test back, record by record, without holding it in
// memory: every record must be exactly the message that was sent.
#pragma once

#include <string>

namespace daridav::test {

struct LoadCheck {
    long records = 0;     // records read
    long cut = 0;         // of them, cut at 2047 characters
    std::string failure;  // empty when every record was as sent, none lost, each in order
};

LoadCheck checkLoadLog(const std::string& path, int threads, long recordsPerThread);

}  // namespace daridav::test
