// Opening and closing the log, and keeping it sound when the process forks or ends.
#include <atomic>
#include <chrono>
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/HierarchyMaintainer.hh>
#include <log4cpp/Priority.hh>
#include <memory>

#include "caller_state_guard.h"
#include "daridav.h"
#include "log_file_appender.h"
#include "log_setup.h"
#include "log_state.h"
#include "platform.h"
#include "record_format.h"
#include "record_logging.h"
#include "this_thread.h"

namespace daridav {

LogState logState;

namespace {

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

void closeLog(ThisThread& thread) {
    if (logState.category == nullptr) {
        return;  // never opened
    }
    // Only our category is shut down, not the whole hierarchy: log4cpp may be shared with
    // the host, whose appenders must outlive our log. This closes every appender of sub1,
    // ours and any that a configuration of the host's put there, which would otherwise
    // get our records once the log is opened again.
    const MarkedHere inside(thread.insideLog4cpp);
    logState.category->removeAllAppenders();
}

// At unload or exit, after the host's own exit handlers and static destructors, which may
// still log. The gate is shut: log4cpp's own static objects go next, so a call that comes
// later, from a thread the host left running, only echoes. Where the other threads are gone
// already, a call they left inside log4cpp never leaves, and may hold its locks: nobody is
// waited for, and the log is closed only when no call was inside. False when the exit
// cannot go on.
bool closeLogAtUnload(bool otherThreadsGone) {
    ThisThread& thread = thisThread();
    if (thread.insideLog4cpp) {
        // exit() from a signal handler that interrupted this very thread inside log4cpp.
        // That call never resumes, and the lock it may hold would hang log4cpp's own
        // clean-up: the exit cannot go on.
        log4cppOffLimits = true;
        return false;
    }
    if (log4cppOffLimits.exchange(true)) {
        return true;
    }
    const auto timeout = otherThreadsGone ? std::chrono::milliseconds(0) : kCallsInsideTimeout;
    if (logState.callGate.shut(timeout)) {
        // A handler that exits from inside one of our calls may have logged first, while
        // that call held the gate closed for itself: with nobody else inside now, its
        // record goes in past the gate.
        {
            const MarkedHere passing(thread.passesTheGate);
            writeDeferredRecord(thread);
        }
        try {
            closeLog(thread);
        } catch (...) {
            // Nothing is left to tell: the process, or this library, is going away.
        }
        logState.recordLayout.reset();
        platform::closeDebugChannel();
        return true;
    }
    // A call is stuck inside: neither its appender nor the layout it may be using can be
    // destroyed under it, now or with the library's static objects. Where its thread still
    // exists (stopped, or parked by a runtime's stop-the-world handler), it may hold the
    // category's lock, on which log4cpp's own clean-up after us would wait forever: the
    // exit cannot go on.
    (void)logState.recordLayout.release();
    platform::closeDebugChannel();
    return otherThreadsGone;
}

// No thread may be inside log4cpp at a fork: the child would inherit its locks held. A fork
// from a handler that interrupted this thread inside log4cpp cannot wait for itself.
void closeGateBeforeFork() {
    ThisThread& thread = thisThread();
    const auto timeout = thread.insideLog4cpp ? std::chrono::milliseconds(0) : kCallsInsideTimeout;
    callsInsideAtFork = !logState.callGate.close(timeout);
    thread.passesTheGate = !callsInsideAtFork;
}

void openGateInParent() {
    thisThread().passesTheGate = false;
    logState.callGate.open();
}

void openGateInChild() {
    thisThread().passesTheGate = false;
    if (callsInsideAtFork) {
        log4cppOffLimits = true;
        (void)logState.callGate.shut(std::chrono::milliseconds(0));
        return;  // the child only echoes
    }
    logState.callGate.open();
}

// A write waiting for room in a pipe gives up once the log is being closed or the process
// forks, so that neither waits for a reader that has stopped reading.
bool mayWaitForRoom() {
    return !logState.callGate.closing();
}

// The close at exit is registered before anything the host registers after loading us, so
// that it runs after all of it; and after log4cpp's category hierarchy exists, so that it
// runs before that goes. Registering again later only retries what failed.
void armProcessHooks() {
    try {
        log4cpp::HierarchyMaintainer::getDefaultMaintainer();
    } catch (...) {
        return;  // no memory for the hierarchy: InitLogFile tries again
    }
    platform::armUnloadHook(closeLogAtUnload);
    platform::armForkHooks(closeGateBeforeFork, openGateInParent, openGateInChild);
}

struct HooksArmedAtLoad {
    HooksArmedAtLoad() { armProcessHooks(); }
} hooksArmedAtLoad;

// Builds the log's appender on the category sub1. Throws only when memory runs out, and then
// leaves the category as it was.
std::unique_ptr<log4cpp::PatternLayout> newRecordLayout() {
    auto layout = std::make_unique<log4cpp::PatternLayout>();
    layout->setConversionPattern(kRecordPattern);
    return layout;
}

void openLog(ThisThread& thread, const char* path) {
    // Made before our first appender, so that a message call that finds one finds it too.
    if (logState.recordLayout == nullptr) {
        logState.recordLayout = newRecordLayout();
    }
    auto appender = std::make_unique<LogFileAppender>(
        kAppenderName, newRecordLayout(), platform::openLogFile(path, kLogFileMode, mayWaitForRoom),
        logState.logAppenders);

    const MarkedHere inside(thread.insideLog4cpp);
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    // Our own threshold rather than the root's: log4cpp may be shared with the host, and
    // whatever it does with the root priority must not filter our four levels.
    category.setPriority(log4cpp::Priority::INFO);

    // Calls that arrive meanwhile are held, and then write into the new log.
    const MarkedHere closing(thread.closesTheGate);
    const GateClosedHere closed(logState.callGate, kCallsInsideTimeout);
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays as it was
    }
    logState.category = &category;
    category.addAppender(appender.get());
    (void)appender.release();  // the category owns it now
}

}  // namespace

}  // namespace daridav

using daridav::logState;

extern "C" int32_t DARIDAV_CALL InitLogFile(const char* path) noexcept {
    const daridav::CallerStateGuard guard;
    daridav::storeLogFilePath(path);
    if (path == nullptr || daridav::log4cppOffLimits) {
        return 1;  // like a path that cannot be opened: no log, messages only echo
    }
    daridav::armProcessHooks();
    try {
        daridav::openLog(guard.thread(), path);
    } catch (...) {
        // Only running out of memory gets here. The log then stays as it was, like a file
        // that cannot be opened, and the host is told nothing, as for any other failure.
    }
    return 1;
}

extern "C" void DARIDAV_CALL DeInitLogFile(void) noexcept {
    const daridav::CallerStateGuard guard;
    // A burst that ended in drops is told of now, not only at the next echo.
    daridav::platform::reportDroppedEchoes();
    if (daridav::log4cppOffLimits) {
        return;
    }
    // The host closes after its last message call, but a straggler must still never find
    // its appender destroyed under it.
    const daridav::MarkedHere closing(guard.thread().closesTheGate);
    const daridav::GateClosedHere closed(logState.callGate, daridav::kCallsInsideTimeout);
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays open
    }
    try {
        daridav::closeLog(guard.thread());
    } catch (...) {
        // Destroying an appender only closes its file; nothing there reports a failure.
    }
}
