// libFuzzer target: arbitrary bytes as the message of one of the four message calls, and
// the record on disk checked byte for byte. The first byte picks the call; the rest, up to
// a NUL, is the message, passed through "%s".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daridav.h"
#include "support/records.h"

namespace {

using daridav::test::kDateTimeLength;
using daridav::test::kOpeningTag;
using daridav::test::kSeparator;

std::string logPath;

struct EntryPoint {
    void (*call)(const char*, ...);
    const char* tag;
};
const EntryPoint kEntryPoints[] = {
    {LogMessage, ""}, {LogInfo, "[INFO] "}, {LogWarn, "[WARN] "}, {LogError, "[ERR!] "}};

[[noreturn]] void reportMismatch(const char* what, const std::string& expected,
                                 const std::string& got) {
    std::fprintf(stderr, "record mismatch: %s\nexpected %zu bytes, got %zu\n", what,
                 expected.size(), got.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In TMPDIR, which the fuzz script makes for each run and removes after it.
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr ? folder : "/tmp") + "/log-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    logPath = pattern;
    InitLogFile(logPath.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const EntryPoint& entry = kEntryPoints[data[0] % 4];
    std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
    message.resize(std::strlen(message.c_str()));

    // Records are appended: an emptied file holds only this one afterwards.
    if (truncate(logPath.c_str(), 0) != 0) std::abort();
    entry.call("%s", message.c_str());
    const std::string record = daridav::test::readFile(logPath);

    const std::string text = (std::string(entry.tag) + message).substr(0, 2047);
    std::string onDisk;
    for (const char byte : text)
        onDisk += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    const size_t dateStart = kOpeningTag.size();
    const std::string expectedRest = std::string(kSeparator) + onDisk + "\r\n";
    if (record.compare(0, kOpeningTag.size(), kOpeningTag) != 0) {
        reportMismatch("opening tag", std::string(kOpeningTag), record);
    }
    if (!daridav::test::looksLikeRecordDateTime(record.substr(dateStart, kDateTimeLength))) {
        reportMismatch("date and time", "a date", record.substr(dateStart, kDateTimeLength));
    }
    if (record.compare(dateStart + kDateTimeLength, std::string::npos, expectedRest) != 0) {
        reportMismatch("separator, message and line end", expectedRest,
                       record.substr(dateStart + kDateTimeLength));
    }
    return 0;
}
