// Putting one record's bytes into the log's descriptor, whatever kind of file it is.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace daridav::platform {

// How the log's descriptor must be written, found once when it is opened. A pipe, a FIFO,
// a terminal or another device can have no room now, or no reader, and a regular file under
// a size limit can be full: their writes may raise SIGPIPE or SIGXFSZ. A regular file
// without a limit, the common case, raises neither.
bool writesMayRaiseSignals(int fd) noexcept;

// A record's bytes in pieces written in order, so that the record itself, the line end that
// replaces its last line feed and one put before it need no copy into one buffer.
struct RecordPieces {
    static constexpr int kMost = 3;
    iovec piece[kMost];
    int count = 0;
    size_t size = 0;

    void add(const char* bytes, size_t length) noexcept {
        piece[count++] = {const_cast<char*>(bytes), length};
        size += length;
    }
};

// Writes the pieces as one record, in one system call where the file takes it whole,
// retrying interrupted writes and writing the rest of short ones. Where there is no room,
// it waits a bounded time for some, never forever, and gives up as soon as
// mayWaitForRoom() turns false. Returns how many bytes reached the file: fewer than
// pieces.size when it refused the rest, and then the errno of the write that refused them
// is in refusal, or 0 when the wait for room gave up.
size_t writeRecordBytes(int fd, RecordPieces pieces, bool mayRaiseSignals, bool (*mayWaitForRoom)(),
                        int& refusal) noexcept;

}  // namespace daridav::platform
