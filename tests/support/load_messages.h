// The messages of the load test: made the same way by the host that logs them and by the
// check that reads them back, so that nothing but their numbers needs to travel.
#pragma once

#include <cstddef>
#include <string>

namespace daridav::test {

// Which call logs a message: 0 LogMessage, 1 LogInfo, 2 LogWarn, 3 LogError.
int loadMessageLevel(long index);

// The tag that the call puts in front, or none.
const char* loadMessageTag(int level);

// Message index of thread: "tTT nNNNNNNN " and 0 to 3,000 random bytes, none of them NUL:
// printable ASCII, line feeds, carriage returns, markup and bytes above 127.
std::string loadMessage(int thread, long index);

// 999 bytes in 16 lines, each ending in a line feed. After "[INFO] thread TT record NNNN"
// and a line feed, in a record, its line feeds fall on the record's bytes 512 and 1,024:
// where log4cpp's layout grows its string, and a record cut short there by a failed
// allocation would still end in a line feed.
std::string messageWithLines();

}  // namespace daridav::test
