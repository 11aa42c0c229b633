#include "log_file_appender.h"

#include <log4cpp/Layout.hh>

#include "this_thread.h"

namespace daridav {

void LogFileAppender::_append(const log4cpp::LoggingEvent& event) noexcept {
    try {
        if (file_->descriptor() < 0) {
            if (!file_->openAgain()) {
                return;  // the open failed: records are dropped
            }
            _fd = file_->descriptor();
        }
        // The record that the message call made of this very event with this appender's
        // layout before the lock, or, for any other event or appender, made here.
        const FormattedRecord& formatted = thisThread().formatted;
        const bool madeAlready = formatted.event == &event && formatted.layout == &_getLayout();
        const std::string madeHere = madeAlready ? std::string() : _getLayout().format(event);
        const std::string& record = madeAlready ? *formatted.bytes : madeHere;
        // The layout's stream stops short, without a word, when it runs out of memory; a
        // record without its closing line feed is such a stump, and is dropped whole.
        if (!record.empty() && record.back() == '\n') {
            file_->writeRecord(record);
        }
    } catch (...) {
        // No memory to open, format or write this record: it is lost, as on a failed write.
    }
}

}  // namespace daridav
