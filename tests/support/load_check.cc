/*
 * Checks a load log by making its messages again: each record yields its thread and message
 * number, from which the text sent is rebuilt and compared with the bytes that follow. One counter
 * per thread reduces order and loss to an equality, while records of different threads may
 * interleave freely. The first fault ends the reading, and the record count then covers those
 * before it.
 */
#include "support/load_check.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/load_messages.h"
#include "support/records.h"

namespace daridav::test {
namespace {

constexpr size_t kLongestText = 2047;

// A carriage return goes before each line feed even where the message had one already: CR LF is
// stored as CR CR LF.
std::string onDisk(const std::string& text) {
    std::string stored;
    stored.reserve(text.size() * 2);
    for (const char byte : text) {
        if (byte == '\n') stored += '\r';
        stored += byte;
    }
    return stored;
}

}  // namespace

LoadCheck checkLoadLog(const std::string& path, int threads, long recordsPerThread) {
    LoadCheck check;
    std::ifstream log(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    log.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::vector<long> nextOf(static_cast<size_t>(threads), 0);
    // A short read gives a shorter string, so a log that breaks off within a record fails the next
    // comparison.
    const auto read = [&](size_t length) {
        std::string bytes(length, '\0');
        log.read(bytes.data(), static_cast<std::streamsize>(length));
        bytes.resize(static_cast<size_t>(log.gcount()));
        return bytes;
    };
    const auto fail = [&](const std::string& why) {
        check.failure = "record " + std::to_string(check.records + 1) + ": " + why;
        return check;
    };
    while (log.peek() != std::char_traits<char>::eof()) {
        if (read(kOpeningTag.size()) != kOpeningTag) return fail("no opening tag");
        if (!looksLikeRecordDateTime(read(kDateTimeLength))) return fail("no date and time");
        if (read(kSeparator.size()) != kSeparator) return fail("no separator");
        // The tag, if any, then the message's own number tell what must follow.
        std::string start = read(7);
        int level = 0;
        for (int tagged = 1; tagged < 4; ++tagged) {
            if (start == loadMessageTag(tagged)) level = tagged;
        }
        const std::string tag = loadMessageTag(level);
        // A prefix such as "t03 n0000012 " has 13 bytes; without a tag, 7 of them are already in
        // start and 6 remain.
        const std::string prefix = (level == 0 ? start : std::string()) + read(level == 0 ? 6 : 13);
        int thread = -1;
        long index = -1;
        if (std::sscanf(prefix.c_str(), "t%2d n%7ld ", &thread, &index) != 2 || thread < 0 ||
            thread >= threads) {
            return fail("no message number in \"" + prefix + "\"");
        }
        // Lost, repeated and swapped records of a thread show here, and a negative number stops
        // here before loadMessageLevel sees it.
        if (index != nextOf[static_cast<size_t>(thread)]) {
            return fail("thread " + std::to_string(thread) + " sent number " +
                        std::to_string(nextOf[static_cast<size_t>(thread)]) + " next, not " +
                        std::to_string(index));
        }
        ++nextOf[static_cast<size_t>(thread)];
        if (level != loadMessageLevel(index)) return fail("logged with another call");
        const std::string text = tag + loadMessage(thread, index);
        check.cut += text.size() > kLongestText;
        // Cut first, then expanded: the limit counts the tag but not the added carriage returns.
        const std::string expected = onDisk(text.substr(0, kLongestText)) + "\r\n";
        const size_t alreadyRead = tag.size() + prefix.size();
        if (read(expected.size() - alreadyRead) != expected.substr(alreadyRead)) {
            return fail("message of thread " + std::to_string(thread) + " number " +
                        std::to_string(index) + " differs from what was sent");
        }
        ++check.records;
    }
    // Gaps within a thread's run have failed above; this finds a run that stops early, or an empty
    // log.
    for (int thread = 0; thread < threads; ++thread) {
        if (nextOf[static_cast<size_t>(thread)] != recordsPerThread) {
            check.failure = "thread " + std::to_string(thread) + ": " +
                            std::to_string(nextOf[static_cast<size_t>(thread)]) + " of " +
                            std::to_string(recordsPerThread) + " records";
            break;
        }
    }
    return check;
}

}  // namespace daridav::test
