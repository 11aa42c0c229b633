#include "whole_record_appender.h"

#include <log4cpp/Layout.hh>

namespace daridav {

void WholeRecordAppender::_append(const log4cpp::LoggingEvent& event) noexcept {
    if (_fd < 0 && !openAgain()) {
        return;  // the open failed: records are dropped
    }
    try {
        const std::string record = _getLayout().format(event);
        // The layout's stream stops short, without a word, when it runs out of memory; a
        // record without its closing line feed is such a stump, and is dropped whole.
        if (!record.empty() && record.back() == '\n') {
            writeRecord(record);
        }
    } catch (...) {
        // No memory to format or write this record: it is lost, as on a failed write.
    }
}

}  // namespace daridav
