/*
 * Derives a load message wholly from its thread and index: the two form a seed, the first draw
 * sets the payload's length and one further draw makes each byte. Writer and checker must
 * therefore share this code.
 */
#include "support/load_messages.h"

#include <cstdint>
#include <cstdio>

namespace daridav::test {
namespace {

constexpr size_t kLongestPayload = 3000;

// splitmix64: a small generator whose every output depends only on the seed and the step.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    uint64_t state_;
};

// The low part picks the kind, the bits from 8 up the character: 60% printable, 10% line feeds, 5%
// carriage returns, 10% markup, 15% above 127. No branch can give NUL, which would end a C string
// early.
char randomByte(uint64_t random) {
    const unsigned kind = random % 100;
    const unsigned pick = static_cast<unsigned>(random >> 8);
    if (kind < 60) return static_cast<char>(0x20 + pick % 0x5f);  // printable ASCII
    if (kind < 70) return '\n';
    if (kind < 75) return '\r';
    if (kind < 85) return "<>&\""[pick % 4];
    return static_cast<char>(0x80 + pick % 0x80);  // above 127
}

}  // namespace

int loadMessageLevel(long index) {
    return static_cast<int>(index % 4);
}

// Level must be 0 to 3. The three tags are 7 characters each, a width checkLoadLog relies on.
const char* loadMessageTag(int level) {
    static const char* const kTags[] = {"", "[INFO] ", "[WARN] ", "[ERR!] "};
    return kTags[level];
}

std::string loadMessage(int thread, long index) {
    // With the thread above bit 40, indexes below that bit never make two threads share a seed.
    Random random((static_cast<uint64_t>(thread) << 40) ^ static_cast<uint64_t>(index));
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "t%02d n%07ld ", thread, index);
    std::string message = prefix;
    const size_t length = random.next() % (kLongestPayload + 1);
    message.reserve(message.size() + length);
    for (size_t i = 0; i < length; ++i) message += randomByte(random.next());
    return message;
}

std::string messageWithLines() {
    std::string lines = std::string(38, 'a') + "\n";
    // Letters b to p give 15 lines of 64 bytes; with the first 39 that makes 999.
    for (char line = 'b'; line < 'b' + 15; ++line) lines += std::string(63, line) + "\n";
    return lines;
}

}  // namespace daridav::test
