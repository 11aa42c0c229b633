// The log file's appender, as both backends build it: log4cpp's FileAppender on a descriptor
// that the backend opened, writing each record that the layout finished, and only those.
#pragma once

#include <log4cpp/FileAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <string>

namespace daridav {

class WholeRecordAppender : public log4cpp::FileAppender {
  public:
    // fd is the open log file, or negative where the open failed: records are then dropped,
    // unless a later one finds it can be opened after all.
    WholeRecordAppender(const std::string& name, int fd) : log4cpp::FileAppender(name, fd) {}

  protected:
    // log4cpp calls this from a throw() function, holding the category's lock.
    void _append(const log4cpp::LoggingEvent& event) noexcept final;

    // Tries to open the log file once more, after an open that failed for a reason that
    // can pass (no descriptor or no memory to be had then). True when it is open now.
    virtual bool openAgain() = 0;

    // Puts one whole record, ending in its line feed, into the file. It may throw only
    // when memory runs out; the record is then lost.
    virtual void writeRecord(const std::string& record) = 0;
};

}  // namespace daridav
