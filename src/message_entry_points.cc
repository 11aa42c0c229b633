// The four message calls: format into a bounded buffer, echo, then log the text verbatim.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/NDC.hh>
#include <log4cpp/Priority.hh>
#include <string>

#include "call_boundary.h"
#include "daridav.h"
#include "log_state.h"
#include "platform.h"
#include "record_format.h"

namespace daridav {
namespace {

// What Category::log does, but where an exception can be caught: log's throw() would turn
// running out of memory for the event into the end of the host.
void logText(log4cpp::Category& category, log4cpp::Priority::Value priority, const char* text) {
    if (!category.isPriorityEnabled(priority)) {
        return;
    }
    // The event carries the text as its message, so it is never read as a format.
    const log4cpp::LoggingEvent event(category.getName(), text, log4cpp::NDC::get(), priority);
    category.callAppenders(event);
}

void logMessageText(log4cpp::Priority::Value priority, const char* tag, const char* format,
                    va_list values) noexcept {
    char text[kMessageTextSize];
    size_t messageStart = 0;
    if (tag != nullptr) {
        std::memcpy(text, tag, kTagLength);
        messageStart = kTagLength;
    }
    // vsnprintf cuts the message so that the text ends with a NUL inside the buffer. A null
    // format leaves the tag alone.
    if (format == nullptr ||
        std::vsnprintf(text + messageStart, sizeof text - messageStart, format, values) < 0) {
        text[messageStart] = '\0';
    }

    platform::outputDebugString(text);

    // Out of log4cpp while the log is closed, being opened or closed, or the process forks.
    if (!logState.callGate.enter()) {
        return;
    }
    // No log open: before InitLogFile or after DeInitLogFile the text is only echoed.
    if (logState.fileAppender != nullptr) {
        try {
            logText(*logState.category, priority, text);
        } catch (...) {
            // No memory for the event: this record is lost, as on a failed write.
        }
    }
    logState.callGate.leave();
}

}  // namespace
}  // namespace daridav

#define DARIDAV_MESSAGE_ENTRY_POINT(function, priority, tag)                  \
    extern "C" void DARIDAV_CALL function(const char* format, ...) noexcept { \
        const daridav::CallBoundary boundary;                                 \
        va_list values;                                                       \
        va_start(values, format);                                             \
        daridav::logMessageText(priority, tag, format, values);               \
        va_end(values);                                                       \
    }

DARIDAV_MESSAGE_ENTRY_POINT(LogMessage, log4cpp::Priority::CRIT, nullptr)
DARIDAV_MESSAGE_ENTRY_POINT(LogInfo, log4cpp::Priority::INFO, daridav::kInfoTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogWarn, log4cpp::Priority::WARN, daridav::kWarnTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogError, log4cpp::Priority::ERROR, daridav::kErrorTag)
