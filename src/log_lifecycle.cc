// Opening and closing the log: InitLogFile and DeInitLogFile.
#include "log_lifecycle.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/HierarchyMaintainer.hh>
#include <log4cpp/Priority.hh>
#include <memory>

#include "call_scope.h"
#include "daridav.h"
#include "log4cpp_entry.h"
#include "log_file_appender.h"
#include "log_setup.h"
#include "log_state.h"
#include "platform.h"
#include "process_hooks.h"
#include "record_format.h"
#include "this_thread.h"

namespace daridav {
namespace {

void storeLogFilePath(const char* path) {
    const size_t length = path == nullptr ? 0 : std::strlen(path);
    logState.logFilePathTooLong = length >= sizeof logState.logFilePath;
    if (length == 0 || logState.logFilePathTooLong) {
        logState.logFilePath[0] = '\0';
        return;
    }
    std::memcpy(logState.logFilePath, path, length + 1);
}

std::unique_ptr<log4cpp::PatternLayout> newRecordLayout() {
    auto layout = std::make_unique<log4cpp::PatternLayout>();
    layout->setConversionPattern(kRecordPattern);
    return layout;
}

// Builds the log's appender on the category sub1. Throws only when memory runs out, and then
// leaves the category as it was.
void openLog(ThisThread& thread, const char* path) {
    // Made before our first appender, so that a message call that finds one finds it too.
    if (logState.recordLayout == nullptr) {
        logState.recordLayout = newRecordLayout();
    }
    auto appender = std::make_unique<LogFileAppender>(
        kAppenderName, newRecordLayout(), platform::openLogFile(path, kLogFileMode, mayWaitForRoom),
        logState.appendersAlive);

    const InsideLog4cpp inside(thread);
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    // Our own threshold rather than the root's: log4cpp may be shared with the host, and
    // whatever it does with the root priority must not filter our four levels.
    category.setPriority(log4cpp::Priority::INFO);

    // Calls that arrive meanwhile are held, and then write into the new log.
    const GateClosedByThisThread closed(thread);
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays as it was
    }
    logState.category = &category;
    category.addAppender(appender.get());
    (void)appender.release();  // the category owns it now
}

}  // namespace

void closeLog(ThisThread& thread) {
    if (logState.category == nullptr) {
        return;  // never opened
    }
    // Only our category is shut down, not the whole hierarchy: log4cpp may be shared with
    // the host, whose appenders must outlive our log. This closes every appender of sub1,
    // ours and any that a configuration of the host's put there, which would otherwise
    // get our records once the log is opened again.
    const InsideLog4cpp inside(thread);
    logState.category->removeAllAppenders();
}

namespace {

void initLogFile(const char* path) noexcept {
    const CallScope guard;
    storeLogFilePath(path);
    if (path == nullptr || logState.callGate.isShut()) {
        return;  // like a path that cannot be opened: no log, messages only echo
    }
    armProcessHooks();
    try {
        openLog(guard.thread(), path);
    } catch (...) {
        // Only running out of memory gets here. The log then stays as it was, like a file
        // that cannot be opened, and the host is told nothing, as for any other failure.
    }
}

void deInitLogFile() noexcept {
    const CallScope guard;
    // A burst that ended in drops is told of now, not only at the next echo.
    platform::reportDroppedEchoes();
    if (logState.callGate.isShut()) {
        return;
    }
    // The host closes after its last message call, but a straggler must still never find
    // its appender destroyed under it.
    const GateClosedByThisThread closed(guard.thread());
    if (!closed.nobodyInside()) {
        return;  // a call is stuck inside: the log stays open
    }
    try {
        closeLog(guard.thread());
    } catch (...) {
        // Destroying an appender only closes its file; nothing there reports a failure.
    }
}

}  // namespace
}  // namespace daridav

extern "C" int32_t DARIDAV_CALL InitLogFile(const char* path) {
    const daridav::HeldCancellation cancellation;
    daridav::initLogFile(path);
    cancellation.giveBack();
    return 1;
}

extern "C" void DARIDAV_CALL DeInitLogFile(void) {
    const daridav::HeldCancellation cancellation;
    daridav::deInitLogFile();
    cancellation.giveBack();
}
