// The four message calls: format into a bounded buffer, echo, then log the text verbatim.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <new>
#include <string>

#include "daridav.h"
#include "log_state.h"
#include "platform.h"

namespace daridav {
namespace {

constexpr size_t kTagLength = 7;  // "[INFO] " and its siblings

void logMessageText(log4cpp::Priority::Value priority, const char* tag, const char* format,
                    va_list values) {
    char text[2048];
    size_t messageStart = 0;
    if (tag != nullptr) {
        std::memcpy(text, tag, kTagLength);
        messageStart = kTagLength;
    }
    // vsnprintf cuts the message so that the text ends with a NUL inside the buffer.
    if (std::vsnprintf(text + messageStart, sizeof text - messageStart, format, values) < 0) {
        text[messageStart] = '\0';
    }

    platform::outputDebugString(text);

    // No log open: before InitLogFile or after DeInitLogFile the text is only echoed.
    if (logState.fileAppender == nullptr) {
        return;
    }
    // The appender is not attached again here: while the log is open it is attached, and
    // once anything has detached it, it has been destroyed.
    try {
        // The string overload logs the text as it is, never as a format.
        logState.category->log(priority, std::string(text));
    } catch (const std::bad_alloc&) {
        // No memory for the copy of the text: this record is lost, as on a failed write.
    }
}

}  // namespace
}  // namespace daridav

#define DARIDAV_MESSAGE_ENTRY_POINT(function, priority, tag)    \
    extern "C" void function(const char* format, ...) {         \
        va_list values;                                         \
        va_start(values, format);                               \
        daridav::logMessageText(priority, tag, format, values); \
        va_end(values);                                         \
    }

DARIDAV_MESSAGE_ENTRY_POINT(LogMessage, log4cpp::Priority::CRIT, nullptr)
DARIDAV_MESSAGE_ENTRY_POINT(LogInfo, log4cpp::Priority::INFO, "[INFO] ")
DARIDAV_MESSAGE_ENTRY_POINT(LogWarn, log4cpp::Priority::WARN, "[WARN] ")
DARIDAV_MESSAGE_ENTRY_POINT(LogError, log4cpp::Priority::ERROR, "[ERR!] ")
