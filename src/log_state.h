// The library's module-wide state. Only InitLogFile, DeInitLogFile and the process hooks
// write it, each while the call gate keeps every message call out of log4cpp.
#pragma once

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include "call_gate.h"
#include "record_format.h"

namespace daridav {

struct LogState {
    // The path given to the most recent InitLogFile; empty until then.
    char logFilePath[kLogFilePathSize];
    // True when that path did not fit logFilePath, which then holds no path at all, so
    // that nothing ever mistakes a cut path for the log's.
    bool logFilePathTooLong;
    // Made by the most recent InitLogFile and owned by log4cpp; null while no log is open.
    log4cpp::FileAppender* fileAppender;
    log4cpp::PatternLayout* recordLayout;
    // The category sub1, looked up once: log4cpp keeps it, unchanged, until the process
    // ends, so a lookup per message would only take the hierarchy's lock.
    log4cpp::Category* category;
    // Every message call that goes into log4cpp passes it.
    CallGate callGate;
};

extern LogState logState;

}  // namespace daridav
