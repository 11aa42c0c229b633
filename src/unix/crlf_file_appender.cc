// Linux files have no text mode, so the carriage return that a Windows text-mode file adds
// before each line feed is written here explicitly.
#include <fcntl.h>
#include <unistd.h>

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
        std::string onDisk;
        onDisk.reserve(record.size() + 8);
        for (const char c : record) {
            if (c == '\n') {
                onDisk += '\r';
            }
            onDisk += c;
        }
        // One unbuffered write per record, so a record logged before a crash is on disk. A
        // failed or short write loses only this record, and the host has no way to hear it.
        (void)!::write(_fd, onDisk.data(), onDisk.size());
    }
};

}  // namespace

log4cpp::FileAppender* newTextFileAppender(const std::string& name, const std::string& fileName,
                                           bool append, mode_t mode) {
    return new CrlfFileAppender(name, fileName, append, mode);
}

}  // namespace daridav::platform
