// The library's module-wide state. Only InitLogFile and DeInitLogFile write it; the host
// runs neither of them alongside another call, so it needs no lock.
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>

namespace daridav {

struct LogState {
    // The path given to the most recent InitLogFile; empty until then.
    char logFilePath[260];
    // True when that path did not fit logFilePath, which then holds no path at all, so
    // that nothing ever mistakes a cut path for the log's.
    bool logFilePathTooLong;
    // Made by the most recent InitLogFile and owned by log4cpp; null while no log is open.
    log4cpp::FileAppender* fileAppender;
    log4cpp::PatternLayout* recordLayout;
    // The category sub1, looked up once: log4cpp keeps it, unchanged, until the process
    // ends, so a lookup per message would only take the hierarchy's lock.
    log4cpp::Category* category;
};

extern LogState logState;

}  // namespace daridav
