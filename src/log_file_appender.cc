#include "log_file_appender.h"

#include <log4cpp/Layout.hh>

namespace daridav {

void LogFileAppender::_append(const log4cpp::LoggingEvent& event) noexcept {
    try {
        if (file_->descriptor() < 0) {
            if (!file_->openAgain()) {
                return;  // the open failed: records are dropped
            }
            _fd = file_->descriptor();
        }
        const std::string record = _getLayout().format(event);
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
