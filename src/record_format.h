// The record's format: the pattern by which log4cpp makes each record of the log. The
// tests of the record's bytes spell it out again on their own, on purpose.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace daridav {

inline constexpr char kRecordPattern[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";

namespace record_pattern {
inline constexpr std::string_view kDate = "%d{%Y-%m-%d  %H:%M:%S}";
inline constexpr size_t kDateWidth = sizeof "2026-03-05  14:07:09" - 1;
inline constexpr std::string_view kMessageAndLineEnd = "%m%n";
inline constexpr std::string_view kPattern = kRecordPattern;
static_assert(kPattern.find(kDate) != std::string_view::npos &&
              kPattern.substr(kPattern.size() - kMessageAndLineEnd.size()) == kMessageAndLineEnd);
// What a record holds besides its message: the fixed text, the date and the line feed.
inline constexpr size_t kSizeBesidesMessage =
    kPattern.size() - kDate.size() + kDateWidth - kMessageAndLineEnd.size() + 1;
}  // namespace record_pattern

// log4cpp's layout makes a record in a string stream that, when memory runs out as it
// grows, stops short without a word, and what is left may even end in one of the message's
// own line feeds. Only a record of the full length is whole.
inline bool isWholeRecord(const std::string& record, size_t messageSize) noexcept {
    return record.size() == record_pattern::kSizeBesidesMessage + messageSize;
}

}  // namespace daridav
