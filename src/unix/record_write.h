// Putting one record's bytes into the log's descriptor, whatever kind of file it is.
#pragma once

#include <cstddef>

namespace daridav::platform {

// How the log's descriptor must be written, found once when it is opened. A pipe, a FIFO,
// a terminal or another device can have no room now, or no reader, and a regular file under
// a size limit can be full: their writes may raise SIGPIPE or SIGXFSZ. A regular file
// without a limit, the common case, raises neither.
bool writesMayRaiseSignals(int fd) noexcept;

// Writes size bytes, retrying interrupted writes and writing the rest of short ones. Where
// there is no room, it waits a bounded time for some, never forever, and gives up as soon
// as mayWaitForRoom() turns false. Returns how many bytes reached the file: fewer than size
// when it refused the rest, and then the errno of the write that refused them is in
// refusal, or 0 when the wait for room gave up.
size_t writeRecordBytes(int fd, const char* bytes, size_t size, bool mayRaiseSignals,
                        bool (*mayWaitForRoom)(), int& refusal) noexcept;

}  // namespace daridav::platform
