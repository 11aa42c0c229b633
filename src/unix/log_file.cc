// Linux files have no text mode, so the carriage return that a Windows text-mode file adds
// before each line feed is written here explicitly.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"
#include "unix/descriptor.h"
#include "unix/record_write.h"

namespace daridav::platform {
namespace {

// Close-on-exec from the open on, so that no program the host starts, from any thread,
// inherits a descriptor that writes into its log. Non-blocking, so that opening a FIFO
// that nobody reads fails at once instead of hanging the host; writes that find no room
// wait a bounded time instead. A terminal at the path does not become the host's, and the
// log never takes the place of a standard stream that the host closed.
struct OpenedLogFile {
    int fd;
    int error;  // why it is not open, or 0
};

OpenedLogFile openDescriptor(const std::string& path, mode_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    fd = aboveStandardStreams(fd);
    return {fd, fd < 0 ? errno : 0};
}

// An open refused for want of a descriptor or of memory may succeed a moment later; a
// missing folder, a missing permission or a FIFO without a reader stay as they are.
bool mayOpenLater(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

class CrlfLogFile final : public LogFile {
  public:
    CrlfLogFile(const std::string& path, mode_t mode, bool (*mayWaitForRoom)())
        : path_(path), mode_(mode), mayWaitForRoom_(mayWaitForRoom) {
        const OpenedLogFile opened = openDescriptor(path_, mode_);
        fd_ = opened.fd;
        openError_ = opened.error;
        kind_.store(logFileKindOf(fd_), std::memory_order_relaxed);
    }
    ~CrlfLogFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    int descriptor() const noexcept override { return fd_; }

    bool openAgain() override {
        if (!mayOpenLater(openError_)) {
            return false;
        }
        const OpenedLogFile opened = openDescriptor(path_, mode_);
        openError_ = opened.error;
        if (opened.fd < 0) {
            return false;
        }
        fd_ = opened.fd;
        kind_.store(logFileKindOf(fd_), std::memory_order_relaxed);
        return true;
    }

    // The new file takes the old one's descriptor number in one step, so a record being
    // written meanwhile goes to one file or the other, never to a closed or reused
    // descriptor.
    bool reopen() override {
        const int fd = openDescriptor(path_, mode_).fd;
        if (fd < 0) {
            return false;
        }
        if (fd_ < 0 || ::dup3(fd, fd_, O_CLOEXEC) < 0) {
            ::close(fd);
            return false;
        }
        ::close(fd);
        kind_.store(logFileKindOf(fd_), std::memory_order_relaxed);
        return true;
    }

    void writeRecord(const std::string& record) override {
        // A record cut short by the last write gets a line end first, so that this one
        // starts on a line of its own.
        const size_t lineEndFirst = lastRecordCut_ ? 2 : 0;
        // At worst every byte is a line feed. Our records fit on the stack; only a much
        // longer one, from a host that uses log4cpp itself, needs the heap.
        const size_t worstCase = lineEndFirst + 2 * record.size();
        char onStack[8192];
        std::unique_ptr<char[]> onHeap;
        char* onDisk = onStack;
        if (worstCase > sizeof onStack) {
            onHeap.reset(new char[worstCase]);
            onDisk = onHeap.get();
        }
        size_t length = 0;
        if (lastRecordCut_) {
            onDisk[length++] = '\r';
            onDisk[length++] = '\n';
        }
        size_t start = 0;
        for (size_t lineFeed; (lineFeed = record.find('\n', start)) != std::string::npos;
             start = lineFeed + 1) {
            std::memcpy(onDisk + length, record.data() + start, lineFeed - start);
            length += lineFeed - start;
            onDisk[length++] = '\r';
            onDisk[length++] = '\n';
        }
        std::memcpy(onDisk + length, record.data() + start, record.size() - start);
        length += record.size() - start;

        // One unbuffered write per record, so a record logged before a crash is on disk. A
        // record that does not get through whole is lost, and the host has no way to hear it.
        const size_t written = writeRecordBytes(
            fd_, onDisk, length, kind_.load(std::memory_order_relaxed), mayWaitForRoom_);
        if (written == length) {
            lastRecordCut_ = false;
        } else if (written > lineEndFirst) {
            lastRecordCut_ = true;
        } else if (written == lineEndFirst) {
            lastRecordCut_ = false;  // the line end got out, and nothing of the record
        }
    }

  private:
    const std::string path_;
    const mode_t mode_;
    bool (*const mayWaitForRoom_)();
    int fd_;
    int openError_;  // why the log file is not open, or 0
    std::atomic<LogFileKind> kind_;
    // Only read and written under the category's lock.
    bool lastRecordCut_ = false;
};

}  // namespace

std::unique_ptr<LogFile> openLogFile(const std::string& path, unsigned mode,
                                     bool (*mayWaitForRoom)()) {
    return std::make_unique<CrlfLogFile>(path, static_cast<mode_t>(mode), mayWaitForRoom);
}

}  // namespace daridav::platform
