// The entries on their way to one output, standard output or the --output copy: kept until
// they are written, so that what never got out is known and counted. A write that a signal
// interrupts, while the listener is asked to stop or to open its copy again and its reader
// does not read, is not tried again until resume(): the listener goes back to its signals,
// with the entries still waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace daridav::debugview {

class OutputBuffer {
  public:
    void setDescriptor(int fd) { fd_ = fd; }
    // One entry's bytes, whole.
    void append(const std::string& entry);
    size_t bytesWaiting() const { return bytes_.size() - written_; }
    size_t entriesWaiting() const { return entryEnds_.size(); }

    enum class Flushed { kAll, kHeld, kFailed };
    // Writes what waits. kHeld when a signal interrupted a write that waited for room (or
    // it is held since), kFailed, with error(), when a write failed; what was not written
    // waits still.
    Flushed flush();
    int error() const { return error_; }
    void resume() { held_ = false; }
    // Lets every waiting entry go: how many they were.
    size_t discard();

  private:
    void dropWritten();

    int fd_ = -1;
    std::string bytes_;
    size_t written_ = 0;            // of bytes_, from its start
    std::deque<size_t> entryEnds_;  // where each waiting entry ends in bytes_
    bool held_ = false;
    int error_ = 0;
};

}  // namespace daridav::debugview
