// Opening the log file on Windows, apart from log4cpp, so that it can be tried on its own.
#pragma once

#include <string>

namespace daridav::platform {

// Opens fileName for appending (or truncates it when append is false), creating it with
// mode; returns the descriptor, or -1. Lines are translated as the process's default
// mode says, which is text, and the handle is not inherited.
int openLogFile(const std::string& fileName, bool append, unsigned mode);

}  // namespace daridav::platform
