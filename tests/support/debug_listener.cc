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

DebugListener::DebugListener()
    : listener_([this](channel::ReceivedText& received) {
          std::lock_guard<std::mutex> lock(mutex_);
          echoes_.push_back({received.sender, received.text});
      }) {}

std::vector<std::string> DebugListener::textsFrom(pid_t sender) {
    const long before = listener_.quietLooks();
    EXPECT_TRUE(eventually([&] { return listener_.quietLooks() >= before + 2; },
                           "the listener taking every queued text"));
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Echo& echo : echoes_) {
        if (echo.sender == sender) texts.push_back(echo.text);
    }
    return texts;
}

}  // namespace daridav::test
