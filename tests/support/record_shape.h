// Reading a log back, without GoogleTest, so that the load check and the fuzzer read it as
// the tests do.
#pragma once

#include <cstddef>
#include <string>

namespace daridav::test {

// "2026-03-05  14:07:09": the date and time of a record.
inline constexpr size_t kDateTimeLength = 20;

// Digits where a record's date and time has digits, and the rest as it has it.
bool looksLikeRecordDateTime(const std::string& field);

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace daridav::test
