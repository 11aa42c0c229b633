// Linux files have no text mode, so the carriage return that a Windows text-mode file adds
// before each line feed is written here explicitly.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/Layout.hh>
#include <string>

#include "platform.h"

namespace daridav::platform {
namespace {

class CrlfFileAppender : public log4cpp::FileAppender {
  public:
    CrlfFileAppender(const std::string& name, const std::string& fileName, bool append, mode_t mode)
        : log4cpp::FileAppender(name, fileName, append, mode) {
        // The host's child processes must not inherit a descriptor that writes into its log.
        if (_fd >= 0) {
            ::fcntl(_fd, F_SETFD, FD_CLOEXEC);
        }
    }

  protected:
    void _append(const log4cpp::LoggingEvent& event) override {
        if (_fd < 0) {
            return;  // the open failed: records are dropped
        }
        const std::string record = _getLayout().format(event);
        // Our records, even a 2047-character message made only of line feeds, fit on the
        // stack; only a longer text from elsewhere needs the heap.
        char onStack[kLargestRecordOnDisk];
        std::string onHeap;
        char* onDisk = onStack;
        if (record.size() * 2 > sizeof onStack) {
            onHeap.resize(record.size() * 2);
            onDisk = onHeap.data();
        }
        size_t length = 0;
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
        // failed or short write loses only this record, and the host has no way to hear it.
        (void)!::write(_fd, onDisk, length);
    }

  private:
    // Twice the longest record text: 124 fixed characters, 2047 of message, a line feed.
    static constexpr size_t kLargestRecordOnDisk = 2 * (124 + 2047 + 1);
};

}  // namespace

log4cpp::FileAppender* newTextFileAppender(const std::string& name, const std::string& fileName,
                                           bool append, mode_t mode) {
    return new CrlfFileAppender(name, fileName, append, mode);
}

}  // namespace daridav::platform
