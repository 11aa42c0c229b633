// The log file's appender: log4cpp's FileAppender, writing each record through the
// backend's log file, which alone owns the descriptor. log4cpp's own _fd stays -1, so that
// nothing log4cpp does (closeAll, its destructor) reaches a descriptor number of ours.
#pragma once

#include <atomic>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/Layout.hh>
#include <log4cpp/LoggingEvent.hh>
#include <memory>
#include <string>

#include "platform.h"

namespace daridav {

class LogFileAppender final : public log4cpp::FileAppender {
  public:
    // appendersAlive counts it for as long as it lives: log4cpp destroys it on our close,
    // and also when the host shuts log4cpp down or removes our appenders, after which the
    // message calls must know that nothing of ours is left to write.
    LogFileAppender(const std::string& name, std::unique_ptr<log4cpp::Layout> recordLayout,
                    std::unique_ptr<platform::LogFile> file, std::atomic<int>& appendersAlive);
    ~LogFileAppender() override;

    // log4cpp's reopenAll, for a log rotated under us, and closeAll.
    bool reopen() override { return file_->reopen(); }
    void close() override { file_->close(); }
    // A layout of the host's, for records that it then makes as it likes.
    void setLayout(log4cpp::Layout* layout) override;

  protected:
    // log4cpp calls this from a throw() function, holding the category's lock.
    void _append(const log4cpp::LoggingEvent& event) noexcept override;

  private:
    const std::unique_ptr<platform::LogFile> file_;
    std::atomic<int>& appendersAlive_;
    // While the layout is the record pattern's that it was made with.
    std::atomic<bool> makesOurRecords_{true};
};

}  // namespace daridav
