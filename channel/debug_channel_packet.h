// The packets of the debug channel, as the library writes them and the listener reads them.
// A connection starts with one hello packet, in which the sender names itself; then each
// text is one packet. The sender's pid and uid are never in a packet: the listener takes
// them from the kernel's credentials, which a sender cannot forge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "message_text.h"

namespace daridav::channel {

// The first byte of every packet says what it is; an empty text is then still a packet of
// its own, never a read of nothing, which is how a connection's end reads.
inline constexpr char kHelloMark = 'H';    // then the sender's program name
inline constexpr char kTextMark = 'T';     // then the header's fields, then the text
inline constexpr char kDroppedMark = 'D';  // the header's fields alone: drops, at the end
inline constexpr char kPackedMark = 'P';   // then text packets, each after its length

// When a text was logged, by the host's clock: the same instant as its record's.
struct LoggedTime {
    int64_t seconds = 0;  // since the epoch
    uint32_t microseconds = 0;
};

// After the mark: how many texts to this listener were dropped before this packet, since
// the last packet that got through, then the logged time. In the machine's own byte order:
// both ends run on the same machine.
inline constexpr size_t kDroppedOffset = 1;
inline constexpr size_t kSecondsOffset = kDroppedOffset + sizeof(uint32_t);
inline constexpr size_t kMicrosecondsOffset = kSecondsOffset + sizeof(int64_t);
inline constexpr size_t kTextHeaderSize = kMicrosecondsOffset + sizeof(uint32_t);

// The longest packet the library sends: a header and the longest text.
inline constexpr size_t kLongestPacket = kTextHeaderSize + text::kLongestMessageText;

// Texts that found a listener's queue full, which the host keeps and then sends together as
// soon as the queue has room: taking a packet in costs the listener nearly the same whatever
// it holds. After the mark, each is a whole text packet, after its length in two bytes.
inline constexpr size_t kLongestPackedPacket = 32 * 1024;
inline constexpr size_t kPackedLengthSize = sizeof(uint16_t);
static_assert(kLongestPacket <= UINT16_MAX);

// The longest program name a hello carries: what the kernel keeps of it.
inline constexpr size_t kLongestProgramName = 15;

inline void writeTextHeader(char* packet, char mark, uint32_t dropped, LoggedTime logged) {
    packet[0] = mark;
    std::memcpy(packet + kDroppedOffset, &dropped, sizeof dropped);
    std::memcpy(packet + kSecondsOffset, &logged.seconds, sizeof logged.seconds);
    std::memcpy(packet + kMicrosecondsOffset, &logged.microseconds, sizeof logged.microseconds);
}

// Adds a text packet to a packed one that holds used bytes; false, and nothing added, when
// it does not fit.
inline bool packText(char* packed, size_t& used, const char* header, const char* text,
                     size_t textLength) {
    const auto length = static_cast<uint16_t>(kTextHeaderSize + textLength);
    if (textLength > text::kLongestMessageText ||
        kLongestPackedPacket - used < kPackedLengthSize + length) {
        return false;
    }
    std::memcpy(packed + used, &length, sizeof length);
    std::memcpy(packed + used + kPackedLengthSize, header, kTextHeaderSize);
    std::memcpy(packed + used + kPackedLengthSize + kTextHeaderSize, text, textLength);
    used += kPackedLengthSize + length;
    return true;
}

// The next text packet in a packed one, from at on: false at its end, or where the rest is
// too short for the length it says.
inline bool unpackText(const char* packed, size_t length, size_t& at, const char*& packet,
                       size_t& packetLength) {
    uint16_t next = 0;
    if (length - at < kPackedLengthSize) return false;
    std::memcpy(&next, packed + at, sizeof next);
    if (length - at - kPackedLengthSize < next) return false;
    packet = packed + at + kPackedLengthSize;
    packetLength = next;
    at += kPackedLengthSize + next;
    return true;
}

struct TextHeader {
    uint32_t dropped;
    LoggedTime logged;
};

// False when the packet is too short to hold a header.
inline bool readTextHeader(const char* packet, size_t length, TextHeader& header) {
    if (length < kTextHeaderSize) return false;
    std::memcpy(&header.dropped, packet + kDroppedOffset, sizeof header.dropped);
    std::memcpy(&header.logged.seconds, packet + kSecondsOffset, sizeof header.logged.seconds);
    std::memcpy(&header.logged.microseconds, packet + kMicrosecondsOffset,
                sizeof header.logged.microseconds);
    return true;
}

}  // namespace daridav::channel
