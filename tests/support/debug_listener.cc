#include "support/debug_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "debug_channel_address.h"
#include "support/eventually.h"

namespace daridav::test {

RuntimeDirectory::RuntimeDirectory() : path_("/run/user/" + std::to_string(geteuid())) {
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
    return channel::debugChannelAddress().address.sun_path;
}

int bindChannelSocket(bool listening) {
    const channel::DebugChannelAddress channel = channel::debugChannelAddress();
    const int socket = ::socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC, 0);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&channel.address), channel.length) != 0 ||
        (listening && listen(socket, 1) != 0)) {
        const std::string why = std::strerror(errno);
        close(socket);
        throw std::runtime_error("cannot bind " + RuntimeDirectory::socketPath() + ": " + why);
    }
    return socket;
}

DebugListener::DebugListener() {
    if (!listener_.isListening()) throw std::runtime_error(listener_.failure());
    collector_ = std::thread([this] { collect(); });
}

DebugListener::~DebugListener() {
    stopping_ = true;
    collector_.join();
}

void DebugListener::collect() {
    channel::ReceivedText received;
    while (!stopping_) {
        switch (listener_.receive(received, 20)) {
            case channel::DebugChannelListener::Wait::kText: {
                std::lock_guard<std::mutex> lock(mutex_);
                echoes_.push_back({received.sender, received.text});
                break;
            }
            case channel::DebugChannelListener::Wait::kTimeout:
                ++quietLooks_;
                break;
            default:
                break;
        }
    }
}

std::vector<std::string> DebugListener::textsFrom(pid_t sender) {
    // What a sender sent before this call is queued already, and the collector takes all
    // that is queued before it waits: a wait that began after this call and found nothing
    // means every such text has been taken.
    const long before = quietLooks_;
    EXPECT_TRUE(eventually([&] { return quietLooks_ >= before + 2; },
                           "the listener taking every queued text"));
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Echo& echo : echoes_) {
        if (echo.sender == sender) texts.push_back(echo.text);
    }
    return texts;
}

}  // namespace daridav::test
