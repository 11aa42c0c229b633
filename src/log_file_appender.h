// The log file's appender: log4cpp's FileAppender on the descriptor of the backend's log
// file, writing each record that the layout finished, and only those, through the backend.
#pragma once

#include <log4cpp/FileAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <memory>
#include <string>

#include "platform.h"

namespace daridav {

class LogFileAppender final : public log4cpp::FileAppender {
  public:
    LogFileAppender(const std::string& name, std::unique_ptr<platform::LogFile> file)
        : log4cpp::FileAppender(name, file->descriptor()), file_(std::move(file)) {}
    // The backend's log file closes its own descriptor, and log4cpp must not do it again.
    ~LogFileAppender() override { _fd = -1; }

    // log4cpp's reopenAll, for a log rotated under us.
    bool reopen() override { return file_->reopen(); }

  protected:
    // log4cpp calls this from a throw() function, holding the category's lock.
    void _append(const log4cpp::LoggingEvent& event) noexcept override;

  private:
    const std::unique_ptr<platform::LogFile> file_;
};

}  // namespace daridav
