// Opening and closing the log, and keeping it sound when the process forks or ends.
#include <atomic>
#include <chrono>
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <memory>

#include "call_boundary.h"
#include "daridav.h"
#include "log_state.h"
#include "platform.h"
#include "record_format.h"

namespace daridav {

LogState logState;

namespace {

// How long a fork or the end of the process waits for the message calls inside log4cpp. A
// call takes microseconds, and a write that finds no room gives up long before this: only
// a thread that is stopped or stuck in a handler of the host's can keep one inside.
constexpr std::chrono::milliseconds kCallsInsideTimeout{3000};

// Set once the unload hook has run, when log4cpp's own static objects may be gone, and in a
// child forked while a call that never left was inside log4cpp, whose locks were then
// copied held. From then on nothing of ours goes into log4cpp again.
std::atomic<bool> log4cppOffLimits{false};
bool callsInsideAtFork = false;

void storeLogFilePath(const char* path) {
    const size_t length = path == nullptr ? 0 : std::strlen(path);
    logState.logFilePathTooLong = length >= sizeof logState.logFilePath;
    if (length == 0 || logState.logFilePathTooLong) {
        logState.logFilePath[0] = '\0';
        return;
    }
    std::memcpy(logState.logFilePath, path, length + 1);
}

void closeLog() {
    if (logState.fileAppender == nullptr) {
        return;  // nothing open: never opened, or already closed
    }
    // Only our category is shut down, not the whole hierarchy: log4cpp may be shared with
    // the host, whose appenders must outlive our log. This closes every appender of sub1.
    logState.category->removeAllAppenders();
    logState.fileAppender = nullptr;
    logState.recordLayout = nullptr;
}

// At unload or exit. The gate stays closed: log4cpp's own static objects go next, so a
// call that comes later, from a thread the host left running, only echoes. Where the other
// threads are gone already, a call they left inside log4cpp never leaves, and may hold its
// locks: nobody is waited for, and the log is closed only when no call was inside.
void closeLogAtUnload(bool otherThreadsGone) {
    const auto timeout = otherThreadsGone ? std::chrono::milliseconds(0) : kCallsInsideTimeout;
    if (log4cppOffLimits.exchange(true) || !logState.callGate.close(timeout)) {
        return;  // a call is stuck inside: its appender must not be destroyed under it
    }
    try {
        closeLog();
    } catch (...) {
        // Nothing is left to tell: the process, or this library, is going away.
    }
}

// No thread may be inside log4cpp at a fork: the child would inherit its locks held.
void closeGateBeforeFork() {
    callsInsideAtFork = !logState.callGate.close(kCallsInsideTimeout);
}

void openGateInParent() {
    logState.callGate.open();
}

void openGateInChild() {
    if (callsInsideAtFork) {
        log4cppOffLimits = true;
        return;  // the gate stays closed: the child only echoes
    }
    logState.callGate.open();
}

// A write waiting for room in a pipe gives up once the log is being closed or the process
// forks, so that neither waits for a reader that has stopped reading.
bool mayWaitForRoom() {
    return !logState.callGate.closing();
}

// Builds the log's appender on the category sub1. Throws only when memory runs out, and then
// leaves the category as it was.
void openLog(const char* path) {
    auto layout = std::make_unique<log4cpp::PatternLayout>();
    layout->setConversionPattern(kRecordPattern);
    std::unique_ptr<log4cpp::FileAppender> appender(
        platform::newTextFileAppender(kAppenderName, path, true, kLogFileMode, mayWaitForRoom));
    log4cpp::PatternLayout* recordLayout = layout.get();
    appender->setLayout(layout.release());

    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    // Our own threshold rather than the root's: log4cpp may be shared with the host, and
    // whatever it does with the root priority must not filter our four levels.
    category.setPriority(log4cpp::Priority::INFO);
    platform::armUnloadHook(closeLogAtUnload);
    platform::armForkHooks(closeGateBeforeFork, openGateInParent, openGateInChild);

    // Calls that arrive meanwhile only echo, as before InitLogFile.
    const GateClosedHere closed(logState.callGate, kCallsInsideTimeout);
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays as it was
    }
    category.addAppender(appender.get());
    logState.category = &category;
    logState.recordLayout = recordLayout;
    logState.fileAppender = appender.release();
}

}  // namespace

}  // namespace daridav

using daridav::logState;

extern "C" int32_t DARIDAV_CALL InitLogFile(const char* path) noexcept {
    const daridav::CallBoundary boundary;
    daridav::storeLogFilePath(path);
    if (path == nullptr || daridav::log4cppOffLimits) {
        return 1;  // like a path that cannot be opened: no log, messages only echo
    }
    try {
        daridav::openLog(path);
    } catch (...) {
        // Only running out of memory gets here. The log then stays as it was, like a file
        // that cannot be opened, and the host is told nothing, as for any other failure.
    }
    return 1;
}

extern "C" void DARIDAV_CALL DeInitLogFile(void) noexcept {
    const daridav::CallBoundary boundary;
    if (daridav::log4cppOffLimits) {
        return;
    }
    // The host closes after its last message call, but a straggler must still never find
    // its appender destroyed under it.
    const daridav::GateClosedHere closed(logState.callGate, daridav::kCallsInsideTimeout);
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays open
    }
    try {
        daridav::closeLog();
    } catch (...) {
        // Destroying an appender only closes its file; nothing there reports a failure.
    }
}
