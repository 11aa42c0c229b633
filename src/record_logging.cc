#include "record_logging.h"

#include <cstdio>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/NDC.hh>

#include "bounds.h"
#include "log4cpp_entry.h"
#include "log_state.h"
#include "message_text.h"
#include "platform.h"
#include "record_format.h"

namespace daridav {
namespace {

// The record waited out its bound behind a write that did not move: it was echoed, and is
// not written. Said on the channel, the only place the library speaks.
void tellOfRecordGivenUp(const channel::LoggedTime& loggedAt) noexcept {
    const unsigned givenUp = logState.recordsGivenUp.fetch_add(1) + 1;
    char text[160];
    std::snprintf(text, sizeof text,
                  "daridav: a record was not written: the write before it has been stuck for "
                  "%lld seconds (%u so far)",
                  static_cast<long long>(bounds::kStuckWrite.count()), givenUp);
    platform::outputDebugString(text, loggedAt);
}

// What Category::log does, but where an exception can be caught: log's throw() would turn
// running out of memory for the event into the end of the host.
void logText(MessageIntoLog4cpp& entry, log4cpp::Category& category,
             log4cpp::Priority::Value priority, const char* text,
             const channel::LoggedTime& loggedAt) {
    if (!category.isPriorityEnabled(priority)) {
        return;
    }
    // Counted on its way to our lock while it makes its record: see OnTheWay.
    SpinThenSleepLock::OnTheWay toTheLock = entry.onTheWayToOurLock();
    // The event carries the text as its message, so it is never read as a format.
    log4cpp::LoggingEvent event(category.getName(), text, log4cpp::NDC::get(), priority);
    event.timeStamp = log4cpp::TimeStamp(static_cast<unsigned>(loggedAt.seconds),
                                         static_cast<unsigned>(loggedAt.microseconds));
    // The record's bytes depend on the event alone, so they are made here, before the
    // category's lock, where they hold up no other logging thread: the layout only reads
    // its pattern, and its time stamp takes the local time with localtime_r.
    const std::string record = logState.recordLayout->format(event);
    if (!isWholeRecord(record, event.message.size())) {
        return;  // no memory to make it whole: this record is lost
    }
    const platform::TextFileBytes bytes(record);
    if (!entry.lockForAppenders(event, bytes, toTheLock)) {
        tellOfRecordGivenUp(loggedAt);
        return;
    }
    category.callAppenders(event);
}

}  // namespace

void logRecord(ThisThread& thread, log4cpp::Priority::Value priority, const char* text,
               const channel::LoggedTime& loggedAt) noexcept {
    // Out of memory, log4cpp throws, and the first exception of a thread must not end the
    // host.
    if (!thread.readyForExceptions) {
        // The runtime's allocator may take a lock, as log4cpp's calls do.
        const InsideLog4cpp inside(thread);
        if (!platform::prepareThreadForExceptions()) {
            return;  // this record is lost, as any other for want of memory
        }
        thread.readyForExceptions = true;
    }
    MessageIntoLog4cpp entry(thread);
    if (!entry.entered()) {
        return;  // the log is gone for good
    }
    // No log open: before InitLogFile, after DeInitLogFile, or once the host has taken our
    // appenders away, the text is only echoed. The first InitLogFile makes its appender
    // before it can set the category, behind the gate.
    if (logState.category != nullptr && logState.appendersAlive.load() > 0) {
        try {
            logText(entry, *logState.category, priority, text, loggedAt);
        } catch (...) {
            // No memory for the event: this record is lost, as on a failed write.
        }
    }
}

void writeDeferredRecord(ThisThread& thread) noexcept {
    int priority = 0;
    char text[text::kMessageTextSize];
    if (thread.deferred.take(priority, text)) {
        // Written now, it has the time of now: its echo went out as it was logged.
        logRecord(thread, priority, text, platform::wallClockNow());
    }
}

}  // namespace daridav
