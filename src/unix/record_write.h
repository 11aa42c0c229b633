// Putting one record's bytes into the log's descriptor, whatever kind of file it is.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

namespace daridav::platform {

// The parts of one record's write, in their order, as writev takes them: the record's
// bytes, and a line end before them after a record that was cut short.
class RecordParts {
  public:
    static constexpr int kMostParts = 3;

    void add(std::string_view part) noexcept {
        if (part.empty()) return;
        parts_[count_++] = {const_cast<char*>(part.data()), part.size()};
        size_ += part.size();
    }
    const iovec* parts() const noexcept { return parts_; }
    int count() const noexcept { return count_; }
    size_t size() const noexcept { return size_; }

  private:
    iovec parts_[kMostParts];
    int count_ = 0;
    size_t size_ = 0;
};

// How the log's descriptor must be written, found once when it is opened. A pipe, a FIFO,
// a terminal or another device can have no room now, or no reader, and a regular file under
// a size limit can be full: their writes may raise SIGPIPE or SIGXFSZ. A regular file
// without a limit, the common case, raises neither.
bool writesMayRaiseSignals(int fd) noexcept;

// Writes the parts' bytes, in one write where it can, retrying interrupted writes and
// writing the rest of short ones. Where there is no room, it waits a bounded time for some,
// never forever, and gives up as soon as mayWaitForRoom() turns false. Returns how many
// bytes reached the file: fewer than the parts hold when it refused the rest, and then the
// errno of the write that refused them is in refusal, or 0 when the wait for room gave up.
size_t writeRecordBytes(int fd, const RecordParts& parts, bool mayRaiseSignals,
                        bool (*mayWaitForRoom)(), int& refusal) noexcept;

}  // namespace daridav::platform
