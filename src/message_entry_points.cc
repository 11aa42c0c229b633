// The four message calls: format into a bounded buffer, echo, then log the text verbatim.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <log4cpp/Priority.hh>

#include "call_scope.h"
#include "daridav.h"
#include "message_text.h"
#include "platform.h"
#include "record_logging.h"

namespace daridav {
namespace {

void logMessageText(log4cpp::Priority::Value priority, const char* tag, const char* format,
                    va_list values) noexcept {
    const CallScope guard;
    char text[text::kMessageTextSize];
    size_t messageStart = 0;
    if (tag != nullptr) {
        std::memcpy(text, tag, text::kTagLength);
        messageStart = text::kTagLength;
    }
    // vsnprintf cuts the message so that the text ends with a NUL inside the buffer. A null
    // format leaves the tag alone.
    if (format == nullptr ||
        std::vsnprintf(text + messageStart, sizeof text - messageStart, format, values) < 0) {
        text[messageStart] = '\0';
    }

    // One instant for the echo and the record, so that a listener shows the record's time.
    const channel::LoggedTime loggedAt = platform::wallClockNow();
    platform::outputDebugString(text, loggedAt);

    // A signal handler's call in the middle of one of ours on this thread, which may hold
    // log4cpp's lock, which is not recursive: its record waits until the interrupted call
    // is done; a second one is dropped.
    if (guard.mustDeferItsRecord()) {
        (void)guard.thread().deferred.keep(priority, text);
        return;
    }
    logRecord(guard.thread(), priority, text, loggedAt);
}

}  // namespace
}  // namespace daridav

#define DARIDAV_MESSAGE_ENTRY_POINT(function, priority, tag)         \
    extern "C" void DARIDAV_CALL function(const char* format, ...) { \
        const daridav::HeldCancellation cancellation;                \
        va_list values;                                              \
        va_start(values, format);                                    \
        daridav::logMessageText(priority, tag, format, values);      \
        va_end(values);                                              \
        cancellation.giveBack();                                     \
    }

DARIDAV_MESSAGE_ENTRY_POINT(LogMessage, log4cpp::Priority::CRIT, nullptr)
DARIDAV_MESSAGE_ENTRY_POINT(LogInfo, log4cpp::Priority::INFO, daridav::text::kInfoTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogWarn, log4cpp::Priority::WARN, daridav::text::kWarnTag)
DARIDAV_MESSAGE_ENTRY_POINT(LogError, log4cpp::Priority::ERROR, daridav::text::kErrorTag)
