// A Windows file opened in text mode stores each line feed as carriage return and line feed
// by itself, so a record goes to the file as the layout made it, in one _write.
#include <io.h>

#include <cerrno>
#include <string>

#include "platform.h"
#include "whole_record_appender.h"
#include "win/log_file.h"

namespace daridav::platform {
namespace {

// log4cpp's reopen does nothing for an appender made on a descriptor. That is right here:
// a file held open cannot be renamed away on Windows, so there is no new file to pick up.
class TextFileAppender : public WholeRecordAppender {
  public:
    TextFileAppender(const std::string& name, const std::string& fileName, bool append,
                     unsigned mode)
        : WholeRecordAppender(name, openLogFile(fileName, append, mode)),
          openError_(_fd < 0 ? errno : 0),
          fileName_(fileName),
          mode_(mode) {}

  protected:
    // Only a want of descriptors or of memory may pass; a missing folder or permission stays.
    bool openAgain() override {
        if (openError_ != EMFILE && openError_ != ENOMEM) {
            return false;
        }
        const int fd = openLogFile(fileName_, true, mode_);
        openError_ = fd < 0 ? errno : 0;
        if (fd < 0) {
            return false;
        }
        _fd = fd;
        return true;
    }

    // One unbuffered write per record, so that a record logged before a crash is on disk.
    // A failed or short write loses the record; the host has no way to hear of it.
    void writeRecord(const std::string& record) override {
        (void)::_write(_fd, record.data(), static_cast<unsigned>(record.size()));
    }

  private:
    int openError_;  // read first, before anything else can change errno
    const std::string fileName_;
    const unsigned mode_;
};

}  // namespace

// Writes to a Windows file or pipe block until done, so there is no room to wait for.
log4cpp::FileAppender* newTextFileAppender(const std::string& name, const std::string& fileName,
                                           bool append, unsigned mode, bool (*)()) {
    return new TextFileAppender(name, fileName, append, mode);
}

}  // namespace daridav::platform
