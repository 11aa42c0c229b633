// The four message calls: format into a bounded buffer, echo, then log the text verbatim.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <log4cpp/Priority.hh>

#include "call_boundary.h"
#include "daridav.h"
#include "platform.h"
#include "record_format.h"
#include "record_logging.h"

namespace daridav {
namespace {

void logMessageText(const CallBoundary& boundary, log4cpp::Priority::Value priority,
                    const char* tag, const char* format, va_list values) noexcept {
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

    // A signal handler's call in the middle of one of ours on this thread: that one may
    // hold log4cpp's lock, which is not recursive, or be halfway through anything else.
    // Its record waits until the interrupted call is done; a second one is dropped.
    if (boundary.interruptsAnotherCall()) {
        (void)boundary.thread().deferred.keep(priority, text);
        return;
    }
    logRecord(boundary.thread(), priority, text);
}

}  // namespace
}  // namespace daridav

#define DARIDAV_MESSAGE_ENTRY_POINT(function, priority, tag)                  \
    extern "C" void DARIDAV_CALL function(const char* format, ...) noexcept { \
        const daridav::CallBoundary boundary;                                 \
        va_list values;                                                       \
        va_start(values, format);                                             \
        daridav::logMessageText(boundary, priority, tag, format, values);     \
        va_end(values);                                                       \
    }

DARIDAV_MESSAGE_ENTRY_POINT(LogMessage, log4cpp::Priority::CRIT, nullptr)
DARIDAV_MESSAGE_ENTRY_POINT(LogInfo, log4cpp::Priority::INFO, daridav::kInfoTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogWarn, log4cpp::Priority::WARN, daridav::kWarnTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogError, log4cpp::Priority::ERROR, daridav::kErrorTag)
