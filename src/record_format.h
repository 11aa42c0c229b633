// The record's format: the pattern by which log4cpp makes each record of the log. The
// tests of the record's bytes spell it out again on their own, on purpose.
#pragma once

namespace daridav {

inline constexpr char kRecordPattern[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";

}  // namespace daridav
