#include "support/debug_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/eventually.h"
#include "unix/debug_channel_receive.h"

namespace daridav::test {

RuntimeDirectory::RuntimeDirectory() : path_("/run/user/" + std::to_string(getuid())) {
    if (mkdir(path_.c_str(), 0700) == 0) {
        made_ = true;
    } else if (errno != EEXIST) {
        throw std::runtime_error("cannot make " + path_ + ": " + std::strerror(errno));
    }
}

RuntimeDirectory::~RuntimeDirectory() {
    if (made_) {
        unlink(socketPath().c_str());
        rmdir(path_.c_str());
    }
}

std::string RuntimeDirectory::socketPath() {
    return "/run/user/" + std::to_string(getuid()) + "/daridav-debug.sock";
}

int bindChannelSocket() {
    const std::string path = RuntimeDirectory::socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int channel = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string why = std::strerror(errno);
        close(channel);
        throw std::runtime_error("cannot listen on " + path + " (" + why +
                                 "); is daridav-debugview running?");
    }
    return channel;
}

DebugListener::DebugListener() {
    socket_ = bindChannelSocket();
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    collector_ = std::thread([this] { collect(); });
}

DebugListener::~DebugListener() {
    stopping_ = true;
    collector_.join();
    close(socket_);
    unlink(RuntimeDirectory::socketPath().c_str());
}

void DebugListener::collect() {
    char text[8192];
    while (!stopping_) {
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        receiving_ = true;  // before the datagram leaves the queue, so textsFrom waits for it
        const platform::ReceivedText received = platform::receiveText(socket_, text, sizeof text);
        if (received.length < 0) {
            receiving_ = false;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            echoes_.push_back(
                {received.sender, std::string(text, static_cast<size_t>(received.length))});
        }
        receiving_ = false;
    }
}

std::vector<std::string> DebugListener::textsFrom(pid_t sender) {
    // Whatever a finished sender sent is queued already: wait until the collector has taken
    // all of it. The queue is checked first, then the collector, which marks itself busy
    // before it takes a datagram off the queue.
    EXPECT_TRUE(eventually(
        [this] {
            pollfd pending{socket_, POLLIN, 0};
            return poll(&pending, 1, 0) == 0 && !receiving_;
        },
        "the listener taking every queued datagram"));
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Echo& echo : echoes_) {
        if (echo.sender == sender) texts.push_back(echo.text);
    }
    return texts;
}

}  // namespace daridav::test
