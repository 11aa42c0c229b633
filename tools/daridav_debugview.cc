// daridav-debugview: prints what programs using daridav echo to the debug channel, one text
// a line, with the sender's process id. Ctrl-C ends it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unix/debug_channel_address.h"
#include "unix/debug_channel_receive.h"

namespace {

using daridav::platform::DebugChannelAddress;

// Longer than any text the library sends, so that a cut datagram can be told.
constexpr size_t kReceiveBufferSize = 4096;

bool listenerIsRunning(const DebugChannelAddress& channel) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&channel.address), channel.length) == 0;
    ::close(probe);
    return connected;
}

// Binds the channel's socket, replacing one left behind by a listener that has gone.
// Returns the socket, or -1 after saying why not.
int bindChannel(const DebugChannelAddress& channel) {
    const char* path = channel.address.sun_path;
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::fprintf(stderr, "daridav-debugview: cannot make a socket: %s\n", std::strerror(errno));
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&channel.address), channel.length) ==
            0) {
            return listener;
        }
        if (errno != EADDRINUSE) {
            break;
        }
        struct stat status {};
        if (listenerIsRunning(channel)) {
            std::fprintf(stderr, "daridav-debugview: another listener is already running on %s\n",
                         path);
            ::close(listener);
            return -1;
        }
        if (::lstat(path, &status) != 0 || !S_ISSOCK(status.st_mode) || ::unlink(path) != 0) {
            std::fprintf(stderr, "daridav-debugview: %s is in the way and is not a socket\n", path);
            ::close(listener);
            return -1;
        }
    }
    std::fprintf(stderr, "daridav-debugview: cannot listen on %s: %s\n", path,
                 std::strerror(errno));
    ::close(listener);
    return -1;
}

// Prints one datagram as "[pid N] text". False when the socket failed.
bool printOneText(int listener) {
    char text[kReceiveBufferSize];
    const daridav::platform::ReceivedText received =
        daridav::platform::receiveText(listener, text, sizeof text);
    if (received.length < 0) {
        return errno == EINTR;
    }
    std::printf("[pid %ld] %.*s%s\n", static_cast<long>(received.sender),
                static_cast<int>(received.length), text, received.cut ? " [cut]" : "");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    const DebugChannelAddress channel = daridav::platform::debugChannelAddress();

    // Ctrl-C and termination arrive as readable data, so the socket is always removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopRequests = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

    const int listener = bindChannel(channel);
    if (listener < 0 || stopRequests < 0) {
        return 1;
    }
    const int passCredentials = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials);
    struct stat bound {};
    ::lstat(channel.address.sun_path, &bound);
    std::fprintf(stderr, "daridav-debugview: listening on %s (Ctrl-C to stop)\n",
                 channel.address.sun_path);

    int exitCode = 0;
    for (;;) {
        pollfd ready[2] = {{listener, POLLIN, 0}, {stopRequests, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            exitCode = 1;
            break;
        }
        if (ready[1].revents != 0) {
            break;
        }
        if (ready[0].revents != 0 && !printOneText(listener)) {
            exitCode = 1;
            break;
        }
    }

    // Remove the socket only while it is still the one this listener made.
    struct stat current {};
    if (::lstat(channel.address.sun_path, &current) == 0 && current.st_ino == bound.st_ino &&
        current.st_dev == bound.st_dev) {
        ::unlink(channel.address.sun_path);
    }
    ::close(listener);
    return exitCode;
}
