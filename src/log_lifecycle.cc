// Opening and closing the log.
#include <cstring>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <memory>
#include <new>

#include "daridav.h"
#include "log_state.h"
#include "platform.h"

namespace daridav {

LogState logState;

namespace {

// The category that carries every record, in the log4cpp hierarchy that the host may share.
const char kCategoryName[] = "sub1";

const char kRecordPattern[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";

void storeLogFilePath(const char* path) {
    const size_t length = std::strlen(path);
    logState.logFilePathTooLong = length >= sizeof logState.logFilePath;
    if (logState.logFilePathTooLong) {
        logState.logFilePath[0] = '\0';
        return;
    }
    std::memcpy(logState.logFilePath, path, length + 1);
}

}  // namespace

}  // namespace daridav

using daridav::logState;

extern "C" int32_t InitLogFile(const char* path) {
    daridav::storeLogFilePath(path);
    try {
        auto layout = std::make_unique<log4cpp::PatternLayout>();
        layout->setConversionPattern(daridav::kRecordPattern);
        std::unique_ptr<log4cpp::FileAppender> appender(
            daridav::platform::newTextFileAppender("FileAppender", path, true, 0644));
        log4cpp::PatternLayout* recordLayout = layout.get();
        appender->setLayout(layout.release());

        log4cpp::Category& category = log4cpp::Category::getInstance(daridav::kCategoryName);
        category.setAdditivity(false);
        category.addAppender(appender.get());
        // Our own threshold rather than the root's: log4cpp may be shared with the host,
        // and whatever it does with the root priority must not filter our four levels.
        category.setPriority(log4cpp::Priority::INFO);

        logState.category = &category;
        logState.recordLayout = recordLayout;
        logState.fileAppender = appender.release();
        daridav::platform::armUnloadHook(DeInitLogFile);
    } catch (const std::exception&) {
        // Only running out of memory gets here. The log then stays as it was, like a file
        // that cannot be opened, and the host is told nothing, as for any other failure.
    }
    return 1;
}

extern "C" void DeInitLogFile(void) {
    if (logState.fileAppender == nullptr) {
        return;  // nothing open: never opened, or already closed
    }
    // Only our category is shut down, not the whole hierarchy: log4cpp may be shared with
    // the host, whose appenders must outlive our log. This closes every appender of sub1.
    logState.category->removeAllAppenders();
    logState.fileAppender = nullptr;
    logState.recordLayout = nullptr;
}
