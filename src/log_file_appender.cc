#include "log_file_appender.h"

#include "log4cpp_entry.h"
#include "record_format.h"

namespace daridav {

LogFileAppender::LogFileAppender(const std::string& name,
                                 std::unique_ptr<log4cpp::Layout> recordLayout,
                                 std::unique_ptr<platform::LogFile> file,
                                 std::atomic<int>& appendersAlive)
    : log4cpp::FileAppender(name, -1), file_(std::move(file)), appendersAlive_(appendersAlive) {
    LayoutAppender::setLayout(recordLayout.release());
    appendersAlive_.fetch_add(1);
}

LogFileAppender::~LogFileAppender() {
    appendersAlive_.fetch_sub(1);
}

void LogFileAppender::setLayout(log4cpp::Layout* layout) {
    makesOurRecords_ = false;
    FileAppender::setLayout(layout);
}

void LogFileAppender::_append(const log4cpp::LoggingEvent& event) noexcept {
    try {
        const bool ourRecords = makesOurRecords_;
        const long long second = event.timeStamp.getSeconds();
        // The record that the message call made of this very event before the lock, or, for
        // any other event, made here.
        const platform::TextFileBytes* const madeBeforeTheLock =
            MessageIntoLog4cpp::recordMadeFor(event);
        if (ourRecords && madeBeforeTheLock != nullptr) {
            file_->writeRecord(*madeBeforeTheLock, second);
            return;
        }
        const std::string record = _getLayout().format(event);
        if (!ourRecords || isWholeRecord(record, event.message.size())) {
            file_->writeRecord(platform::TextFileBytes(record), second);
        }
    } catch (...) {
        // No memory to open, format or write this record: it is lost, as on a failed write.
    }
}

}  // namespace daridav
