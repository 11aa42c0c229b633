// What a log file must hold, byte for byte.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_shape.h"

namespace daridav::test {

inline constexpr std::string_view kOpeningTag =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">";
inline constexpr std::string_view kSeparator = " :<p>   ";

struct Record {
    std::string dateTime;
    std::string message;  // with its line feeds as stored: carriage return and line feed
};

// Splits a file made only of records. Fails the calling test on anything else.
std::vector<Record> splitRecords(const std::string& content);

// Just the messages of the records in the file at path, in order.
std::vector<std::string> messagesIn(const std::string& path);

// For a log written by threads that each logged "[INFO] thread TT record N" with N counting
// up from 0 (the scenario host's "threads", "log-forever" and "show-while-logging"): how
// many records each of the threads left. Fails the test on a record that is not one of
// theirs, whole, and on a thread's record out of its order.
std::vector<long> threadRecordsIn(const std::string& path, int threads);

// The wall clock's current second, read as precisely as log4cpp reads it: time() may lag
// behind by a clock tick.
std::time_t wallClockSeconds();

// The local date and time as a record shows it, in the time zone tz.
std::string recordDateTime(std::time_t when, const char* tz);

// True when dateTime names a second from `from` to `to`, in the time zone tz.
bool dateTimeWithin(const std::string& dateTime, std::time_t from, std::time_t to, const char* tz);

}  // namespace daridav::test
