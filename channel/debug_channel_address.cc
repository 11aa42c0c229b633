#include "debug_channel_address.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace daridav::channel {

DebugChannelAddress debugChannelAddress() {
    DebugChannelAddress channel{};
    channel.address.sun_family = AF_UNIX;
    // The channel is the effective user's: a setuid program speaks as the user it runs as,
    // never into the runtime directory of the user who started it. Even a ten-digit uid
    // leaves this path far inside sun_path.
    std::snprintf(channel.address.sun_path, sizeof channel.address.sun_path,
                  "/run/user/%u/daridav-debug.sock", static_cast<unsigned>(::geteuid()));
    channel.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                            std::strlen(channel.address.sun_path) + 1);
    return channel;
}

}  // namespace daridav::channel
