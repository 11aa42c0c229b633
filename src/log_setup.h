// How the log is set up in log4cpp and on disk.
#pragma once

#include <cstddef>

namespace daridav {

// The category that carries every record, in the log4cpp hierarchy that the host may share,
// and the name of the appender that writes the log file.
inline constexpr char kCategoryName[] = "sub1";
inline constexpr char kAppenderName[] = "FileAppender";

// The stored log path and its NUL fit this buffer.
inline constexpr size_t kLogFilePathSize = 260;

// A log file that the library creates gets this permission.
inline constexpr unsigned kLogFileMode = 0644;

}  // namespace daridav
