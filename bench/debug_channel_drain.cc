#include "debug_channel_drain.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "unix/debug_channel_address.h"

namespace daridav::bench {

DebugChannelDrain::DebugChannelDrain()
    : runtimeDirectory_("/run/user/" + std::to_string(getuid())) {
    if (mkdir(runtimeDirectory_.c_str(), 0700) == 0) {
        madeRuntimeDirectory_ = true;
    }
    const platform::DebugChannelAddress channel = platform::debugChannelAddress();
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&channel.address), channel.length) != 0) {
        throw std::runtime_error(std::string("cannot bind the debug channel: ") +
                                 std::strerror(errno) + "; is daridav-debugview running?");
    }
    reader_ = std::thread([this] {
        char text[4096];
        while (!stopping_) {
            pollfd ready{socket_, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0 && recv(socket_, text, sizeof text, 0) >= 0) ++texts_;
        }
    });
}

DebugChannelDrain::~DebugChannelDrain() {
    stopping_ = true;
    reader_.join();
    close(socket_);
    unlink(platform::debugChannelAddress().address.sun_path);
    if (madeRuntimeDirectory_) rmdir(runtimeDirectory_.c_str());
}

}  // namespace daridav::bench
