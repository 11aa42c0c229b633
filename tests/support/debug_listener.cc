/*
 * Gives tests the user's channel folder, bare sockets bound in it, and a live listener whose texts
 * can be picked out by sender. Texts are stored on the listener's thread and read on the test's,
 * so both take the same mutex. The runtime directory has to exist before a socket is bound, since
 * bindChannelSocket makes only the last directory of the folder's path.
 */
#include "support/debug_listener.h"

#include <dirent.h>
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

RuntimeDirectory::RuntimeDirectory() : path_(channel::userRuntimeDirectory().path) {
    // With EEXIST made_ stays false, and the destructor then leaves the directory and its sockets
    // alone.
    if (mkdir(path_.c_str(), 0700) == 0) {
        made_ = true;
    } else if (errno != EEXIST) {
        throw std::runtime_error("cannot make " + path_ + ": " + std::strerror(errno));
    }
}

RuntimeDirectory::~RuntimeDirectory() {
    if (made_) {
        // rmdir takes only empty directories, so the sockets go first, then the folder, then the
        // runtime directory.
        for (const std::string& socket : listenerSockets()) unlink(socket.c_str());
        rmdir(folder().c_str());
        rmdir(path_.c_str());
    }
}

std::string RuntimeDirectory::folder() {
    return channel::channelFolder(channel::ChannelScope::kUser).path;
}

std::vector<std::string> RuntimeDirectory::listenerSockets() {
    std::vector<std::string> sockets;
    DIR* listing = opendir(folder().c_str());
    if (listing == nullptr) return sockets;
    while (const dirent* entry = readdir(listing)) {
        if (channel::isListenerSocketName(entry->d_name)) {
            sockets.push_back(folder() + "/" + entry->d_name);
        }
    }
    closedir(listing);
    return sockets;
}

int bindChannelSocket(bool listening, std::string* path) {
    mkdir(RuntimeDirectory::folder().c_str(), 0700);
    // Named as a listener of the test's own process, which no listener of its own takes.
    char name[32];
    channel::listenerSocketName(getpid(), 999999, name);
    channel::DebugChannelAddress channel;
    channel::listenerAddress(channel::channelFolder(channel::ChannelScope::kUser), name, channel);
    const int socket = ::socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC, 0);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&channel.address), channel.length) != 0 ||
        (listening && listen(socket, 1) != 0)) {
        // Read before close, which may change errno.
        const std::string why = std::strerror(errno);
        close(socket);
        throw std::runtime_error(std::string("cannot bind ") + channel.address.sun_path + ": " +
                                 why);
    }
    if (path != nullptr) *path = channel.address.sun_path;
    return socket;
}

// listener_ is the last member, so the mutex and the vector exist before its thread starts and
// outlive it.
DebugListener::DebugListener()
    : listener_([this](channel::ReceivedText& received) {
          std::lock_guard<std::mutex> lock(mutex_);
          echoes_.push_back({received.sender, received.text});
      }) {}

std::vector<std::string> DebugListener::textsFrom(pid_t sender) {
    const long before = listener_.quietLooks();
    // Waits without the mutex, which the callback needs to store texts. If before is 5, it waits
    // for 7, as the first new look may end a wait begun before this call.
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
