// What a record is made of: the facts that the log state, the message calls and the tests
// of the record's bytes must agree on.
#pragma once

#include <cstddef>

namespace daridav {

// The category that carries every record, in the log4cpp hierarchy that the host may share,
// and the name of the appender that writes the log file.
inline constexpr char kCategoryName[] = "sub1";
inline constexpr char kAppenderName[] = "FileAppender";

inline constexpr char kRecordPattern[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";

// A message text (tag, blank and formatted message) and its NUL fit this buffer.
inline constexpr size_t kMessageTextSize = 2048;

// "[INFO] " and its siblings: a six-character tag and one blank.
inline constexpr size_t kTagLength = 7;
inline constexpr char kInfoTag[kTagLength + 1] = "[INFO] ";
inline constexpr char kWarnTag[kTagLength + 1] = "[WARN] ";
inline constexpr char kErrorTag[kTagLength + 1] = "[ERR!] ";

// The stored log path and its NUL fit this buffer.
inline constexpr size_t kLogFilePathSize = 260;

// A log file that the library creates gets this permission.
inline constexpr unsigned kLogFileMode = 0644;

}  // namespace daridav
