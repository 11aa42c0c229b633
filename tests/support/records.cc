/*
 * Takes finished logs apart for the tests and makes the dates to compare them with. The readers
 * build on each other: a file is split into records, these are reduced to messages, and those are
 * counted by thread. A malformed log is reported as a non-fatal GoogleTest failure, and the caller
 * still gets what was gathered before it.
 */
#include "support/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace daridav::test {

std::vector<Record> splitRecords(const std::string& content) {
    std::vector<Record> records;
    // A line feed in a message is stored as CR LF too, so only CR LF followed by an opening tag
    // ends a record.
    const std::string nextRecord = "\r\n" + std::string(kOpeningTag);
    size_t start = 0;
    while (start < content.size()) {
        if (content.compare(start, kOpeningTag.size(), kOpeningTag) != 0) {
            ADD_FAILURE() << "no opening tag at byte " << start;
            return records;
        }
        const size_t fieldsStart = start + kOpeningTag.size();
        const size_t messageStart = fieldsStart + kDateTimeLength + kSeparator.size();
        if (content.compare(fieldsStart + kDateTimeLength, kSeparator.size(), kSeparator) != 0) {
            ADD_FAILURE() << "no separator after the date at byte " << fieldsStart;
            return records;
        }
        size_t end = content.find(nextRecord, messageStart);
        if (end == std::string::npos) {
            end = content.size() - 2;
            // The size test keeps the final CR LF from overlapping the separator, so the message
            // length below cannot go negative.
            if (content.size() < messageStart + 2 || content.compare(end, 2, "\r\n") != 0) {
                ADD_FAILURE() << "the last record does not end with CR LF";
                return records;
            }
        }
        records.push_back({content.substr(fieldsStart, kDateTimeLength),
                           content.substr(messageStart, end - messageStart)});
        start = end + 2;
    }
    return records;
}

std::vector<std::string> messagesIn(const std::string& path) {
    std::vector<std::string> messages;
    for (const Record& record : splitRecords(readFile(path))) messages.push_back(record.message);
    return messages;
}

std::vector<long> threadRecordsIn(const std::string& path, int threads) {
    std::vector<long> countOf(static_cast<size_t>(threads), 0);
    for (const std::string& message : messagesIn(path)) {
        int thread = -1;
        long number = -1;
        char rest = 0;
        // The extra %c must find nothing: any character after the number makes the result 3, which
        // exposes two records run together.
        if (std::sscanf(message.c_str(), "[INFO] thread %2d record %ld%c", &thread, &number,
                        &rest) != 2 ||
            thread < 0 || thread >= threads) {
            ADD_FAILURE() << "not a whole record of a logging thread: " << message;
            return countOf;
        }
        long& count = countOf[static_cast<size_t>(thread)];
        EXPECT_EQ(number, count) << "thread " << thread << " out of order";
        // Counting goes on from the number seen, so a single gap is reported once, not for every
        // later record.
        count = number + 1;
    }
    return countOf;
}

std::time_t wallClockSeconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::string recordDateTime(std::time_t when, const char* tz) {
    // TZ belongs to the whole process, and localtime_r need not reread it, hence a tzset after
    // each change. No other thread should be using local time meanwhile.
    setenv("TZ", tz, 1);
    tzset();
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d  %H:%M:%S", &local);
    unsetenv("TZ");
    tzset();
    return text;
}

bool dateTimeWithin(const std::string& dateTime, std::time_t from, std::time_t to, const char* tz) {
    // Both ends are included, so a record written as the second turns still matches; from later
    // than to gives false.
    for (std::time_t when = from; when <= to; ++when) {
        if (recordDateTime(when, tz) == dateTime) return true;
    }
    return false;
}

}  // namespace daridav::test
