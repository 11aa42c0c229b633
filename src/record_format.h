// The record's format: the pattern by which log4cpp makes each record of the log. The
// tests of the record's bytes spell it out again on their own, on purpose.
#pragma once

#include <cstddef>
#include <string>

namespace daridav {

inline constexpr char kRecordPattern[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";

// What a record holds besides its message: the pattern's fixed text, the date, always 20
// characters ("2026-03-05  14:07:09"), in place of its conversion, and the line feed of
// "%m%n". Were any of it wrong, no record would ever be whole.
inline constexpr size_t kRecordSizeBesidesMessage = (sizeof kRecordPattern - 1) -
                                                    (sizeof "%d{%Y-%m-%d  %H:%M:%S}" - 1) + 20 -
                                                    (sizeof "%m%n" - 1) + 1;

// log4cpp's layout makes a record in a string stream that, when memory runs out as it
// grows, stops short without a word, and what is left may even end in one of the message's
// own line feeds. Only a record of the full length is whole.
inline bool isWholeRecord(const std::string& record, size_t messageSize) noexcept {
    return record.size() == kRecordSizeBesidesMessage + messageSize;
}

}  // namespace daridav
