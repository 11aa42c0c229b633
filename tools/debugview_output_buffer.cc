#include "debugview_output_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace daridav::debugview {

void OutputBuffer::append(const std::string& entry) {
    bytes_ += entry;
    entryEnds_.push_back(bytes_.size());
}

OutputBuffer::Flushed OutputBuffer::flush() {
    if (held_) return Flushed::kHeld;
    while (written_ < bytes_.size()) {
        const ssize_t wrote = ::write(fd_, bytes_.data() + written_, bytes_.size() - written_);
        if (wrote > 0) {
            written_ += static_cast<size_t>(wrote);
            while (!entryEnds_.empty() && entryEnds_.front() <= written_) entryEnds_.pop_front();
            continue;
        }
        if (wrote < 0 && errno == EAGAIN) {
            // An output that its owner made non-blocking: waited for as a blocking one is.
            pollfd room{fd_, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno != EINTR) continue;
        }
        if (wrote < 0 && errno == EINTR) {
            // Only the listener's own signal interrupts: it is asked to look at its signals.
            held_ = true;
            dropWritten();
            return Flushed::kHeld;
        }
        error_ = wrote < 0 ? errno : EIO;
        dropWritten();
        return Flushed::kFailed;
    }
    bytes_.clear();
    written_ = 0;
    return Flushed::kAll;
}

void OutputBuffer::dropWritten() {
    bytes_.erase(0, written_);
    for (size_t& end : entryEnds_) end -= written_;
    written_ = 0;
}

size_t OutputBuffer::discard() {
    const size_t entries = entryEnds_.size();
    bytes_.clear();
    written_ = 0;
    entryEnds_.clear();
    return entries;
}

}  // namespace daridav::debugview
