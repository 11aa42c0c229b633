// The library's module-wide state. Only InitLogFile and DeInitLogFile write it; the host
// runs neither of them alongside another call, so it needs no lock.
#pragma once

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
};

extern LogState logState;

// The category that carries every record; its name is part of the log4cpp hierarchy that
// the host may share with us.
inline constexpr const char* kCategoryName = "sub1";

}  // namespace daridav
