// The debugger output channel: each text is one packet on a connection to the listener,
// sent without blocking, so that a missing, slow or stuck listener never holds the host up.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "debug_channel_address.h"
#include "platform.h"

namespace daridav::platform {
namespace {

// After a send finds nobody listening, the next attempts wait this long, so that an absent
// listener costs no system call on most messages, and a new one is heard within it.
constexpr int64_t kListenerRetryNanoseconds = 100'000'000;

int64_t monotonicNanoseconds() {
    timespec now;
    // The coarse clock is read from the vDSO, without a system call.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Texts on their way to a busy listener are bounded by the sending socket's buffer: as much
// as the system allows, up to this, so that a burst is absorbed while the listener catches up.
constexpr int kBurstBufferBytes = 4 << 20;

int newChannelSocket() {
    const int socket = ::socket(AF_UNIX, kDebugChannelSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket >= 0) {
        // The system caps it at its limit (net.core.wmem_max); a refusal keeps the default.
        (void)::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kBurstBufferBytes,
                           sizeof kBurstBufferBytes);
    }
    return socket;
}

class DebugChannelSender {
  public:
    DebugChannelSender() : socket_(newChannelSocket()), channel_(debugChannelAddress()) {}

    DebugChannelSender(const DebugChannelSender&) = delete;
    DebugChannelSender& operator=(const DebugChannelSender&) = delete;

    void send(const char* text) noexcept {
        if (socket_ < 0) {
            return;
        }
        const int64_t now = monotonicNanoseconds();
        if (now < retryAt_.load(std::memory_order_relaxed)) {
            return;
        }
        // Acquire and release order the connect before other threads' sends on the socket.
        if (!connected_.load(std::memory_order_acquire) && !connect(now)) {
            return;
        }
        char mark = kDebugChannelTextMark;
        iovec packet[2] = {{&mark, 1}, {const_cast<char*>(text), std::strlen(text)}};
        msghdr message{};
        message.msg_iov = packet;
        message.msg_iovlen = 2;
        // A full queue (a listener that is busy or stuck) drops this text only: no call
        // ever waits for the listener. Either way the echo is lost, as OutputDebugString's
        // is with no debugger.
        if (::sendmsg(socket_, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
            // The listener has gone. A connection that ended stays ended: after the pause,
            // a new one is made.
            connected_.store(false, std::memory_order_relaxed);
            retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
        }
    }

  private:
    // A fresh socket is connected, then put in the old one's place in one step: a send on
    // another thread meets the old connection or the new one, never a closed or reused
    // descriptor. Threads that connect at once each make a connection, and the last one
    // stays; what was sent on the others is still read, since the listener reads a closed
    // connection to its end.
    bool connect(int64_t now) {
        const int fresh = newChannelSocket();
        const bool connected =
            fresh >= 0 &&
            ::connect(fresh, reinterpret_cast<const sockaddr*>(&channel_.address),
                      channel_.length) == 0 &&
            ::dup3(fresh, socket_, O_CLOEXEC) >= 0;
        if (fresh >= 0) {
            ::close(fresh);
        }
        if (connected) {
            connected_.store(true, std::memory_order_release);
        } else {
            retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
        }
        return connected;
    }

    const int socket_;
    const DebugChannelAddress channel_;
    std::atomic<int64_t> retryAt_{0};
    std::atomic<bool> connected_{false};
};

}  // namespace

void outputDebugString(const char* text) noexcept {
    // Made in place on first use and never destroyed: threads that the host leaves running
    // may still echo while exit() runs the static destructors, and its socket closes with
    // the process.
    alignas(DebugChannelSender) static unsigned char storage[sizeof(DebugChannelSender)];
    static DebugChannelSender* const sender = new (storage) DebugChannelSender;
    sender->send(text);
}

}  // namespace daridav::platform
