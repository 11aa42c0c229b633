// Where the debug channel's listener sits: a datagram socket in the user's runtime
// directory, which only that user and root can write.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

namespace daridav::platform {

struct DebugChannelAddress {
    sockaddr_un address;
    socklen_t length;
};

DebugChannelAddress debugChannelAddress();

}  // namespace daridav::platform
