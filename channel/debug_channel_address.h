// The debug channel, as both of its sides must see it: a sequenced-packet socket in the
// effective user's runtime directory, which only that user and root can write. The library
// connects once and sends each text as one packet; the listener accepts any number of such
// connections.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>

#include "message_text.h"

namespace daridav::channel {

struct DebugChannelAddress {
    sockaddr_un address;
    socklen_t length;
};

DebugChannelAddress debugChannelAddress();

// A connection-oriented socket, so that a burst is bounded by bytes, not by a count of
// packets, and each packet is one text, boundaries kept.
inline constexpr int kDebugChannelSocketType = SOCK_SEQPACKET;

// Every packet starts with this byte, then the text: an empty text is then a packet of
// one byte, never a read of nothing, which is how a connection's end reads.
inline constexpr char kDebugChannelTextMark = 'T';

// The longest packet the library sends: the mark and the longest text.
inline constexpr size_t kDebugChannelLongestPacket = 1 + kLongestMessageText;

}  // namespace daridav::channel
