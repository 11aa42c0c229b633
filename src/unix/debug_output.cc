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

#include "debug_channel_address.h"
#include "platform.h"
#include "unix/descriptor.h"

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

// How often a send makes sure that the host has not taken our socket's number.
constexpr int64_t kSocketCheckNanoseconds = 1'000'000'000;

// Texts on their way to a busy listener are bounded by the sending socket's buffer: as much
// as the system allows, up to this, so that a burst is absorbed while the listener catches up.
constexpr int kBurstBufferBytes = 4 << 20;

// Every failure here is retried after the pause: a listener that was missing, or a
// descriptor or memory that could not be had at one moment, never ends the echo for good.
int newChannelSocket() {
    const int socket = libraryDescriptor(
        ::socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket >= 0) {
        // The system caps it at its limit (net.core.wmem_max); a refusal keeps the default.
        (void)::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kBurstBufferBytes,
                           sizeof kBurstBufferBytes);
    }
    return socket;
}

class DebugChannelSender {
  public:
    constexpr DebugChannelSender() = default;

    DebugChannelSender(const DebugChannelSender&) = delete;
    DebugChannelSender& operator=(const DebugChannelSender&) = delete;

    void send(const char* text) noexcept {
        const int64_t now = monotonicNanoseconds();
        if (now < retryAt_.load(std::memory_order_relaxed)) {
            return;
        }
        // Counted while it holds the socket's number, so that close() never closes it under
        // this send; close() empties socket_ first, and a send counted after that sees it so.
        users_.fetch_add(1);
        int socket = connectedSocket(now);
        if (socket >= 0 && !sendText(socket, text, now)) {
            // The host closed our number, or took it for something that is not a socket: a
            // new connection takes this text.
            socket = connectedSocket(now);
            if (socket >= 0) {
                (void)sendText(socket, text, now);
            }
        }
        users_.fetch_sub(1);
    }

    void close() noexcept {
        const int socket = socket_.exchange(-1);
        if (socket < 0) {
            return;
        }
        connected_.store(false, std::memory_order_relaxed);
        // A send takes microseconds. One that has not finished after the wait belongs to a
        // thread that exit() left running: the socket then stays for the process's end.
        const int64_t giveUpAt = monotonicNanoseconds() + kListenerRetryNanoseconds;
        while (users_.load() != 0) {
            if (monotonicNanoseconds() >= giveUpAt) {
                return;
            }
            const timespec nap{0, 50'000};
            nanosleep(&nap, nullptr);
        }
        if (isOurSocket(socket)) {
            ::close(socket);
        }
    }

  private:
    // The host may have closed our number, and maybe got it again for a file or socket of
    // its own: then it is not ours to send on, close or replace.
    bool isOurSocket(int socket) const noexcept {
        const OpenFileIdentity now = identityOf(socket);
        return now.known && now.device == socketDevice_.load(std::memory_order_relaxed) &&
               now.inode == socketInode_.load(std::memory_order_relaxed);
    }

    void rememberSocket(int socket) noexcept {
        const OpenFileIdentity identity = identityOf(socket);
        socketDevice_.store(identity.device, std::memory_order_relaxed);
        socketInode_.store(identity.inode, std::memory_order_relaxed);
    }

    // The socket, connected now if it was not: -1 when that failed. Once a second it makes
    // sure that the number still names our socket.
    int connectedSocket(int64_t now) {
        int socket = socket_.load();
        if (socket >= 0 && connected_.load(std::memory_order_acquire)) {
            if (now < checkAt_.load(std::memory_order_relaxed)) {
                return socket;
            }
            checkAt_.store(now + kSocketCheckNanoseconds, std::memory_order_relaxed);
            if (isOurSocket(socket)) {
                return socket;
            }
            connected_.store(false, std::memory_order_relaxed);
        }
        const channel::DebugChannelAddress channel = channel::debugChannelAddress();
        const int fresh = newChannelSocket();
        const bool connected =
            fresh >= 0 && ::connect(fresh, reinterpret_cast<const sockaddr*>(&channel.address),
                                    channel.length) == 0;
        if (!connected) {
            if (fresh >= 0) {
                ::close(fresh);
            }
            retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
            return -1;
        }
        if (socket < 0 || !isOurSocket(socket)) {
            // The first connection gives the socket its number, and so does one that finds
            // our number taken by the host, which it lets go without closing. Threads that
            // connect at once each make one, and the first to arrive stays.
            rememberSocket(fresh);
            if (socket_.compare_exchange_strong(socket, fresh)) {
                checkAt_.store(now + kSocketCheckNanoseconds, std::memory_order_relaxed);
                connected_.store(true, std::memory_order_release);
                return fresh;
            }
            ::close(fresh);
            rememberSocket(socket);
            return socket;
        }
        // A fresh connection takes the old one's place in one step: a send on another thread
        // meets the old connection or the new one, never a closed or reused descriptor. What
        // was sent on the old one is still read: the listener reads a connection to its end.
        rememberSocket(fresh);
        const bool replaced = ::dup3(fresh, socket, O_CLOEXEC) >= 0;
        ::close(fresh);
        if (!replaced) {
            retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
            return -1;
        }
        connected_.store(true, std::memory_order_release);
        return socket;
    }

    // False when the number turned out not to be a socket of ours.
    bool sendText(int socket, const char* text, int64_t now) {
        char mark = channel::kDebugChannelTextMark;
        iovec packet[2] = {{&mark, 1}, {const_cast<char*>(text), std::strlen(text)}};
        msghdr message{};
        message.msg_iov = packet;
        message.msg_iovlen = 2;
        // A full queue (a listener that is busy or stuck) drops this text only: no call
        // ever waits for the listener. Either way the echo is lost, as OutputDebugString's
        // is with no debugger.
        if (::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno == EAGAIN) {
            return true;
        }
        connected_.store(false, std::memory_order_relaxed);
        if (errno == EBADF || errno == ENOTSOCK) {
            return false;
        }
        // The listener has gone. A connection that ended stays ended: after the pause, a new
        // one is made.
        retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
        return true;
    }

    std::atomic<int> socket_{-1};
    // The socket that socket_ names, as fstat knows it.
    std::atomic<dev_t> socketDevice_{0};
    std::atomic<ino_t> socketInode_{0};
    std::atomic<int64_t> checkAt_{0};
    std::atomic<int> users_{0};
    std::atomic<int64_t> retryAt_{0};
    std::atomic<bool> connected_{false};
};

// Constant-initialised and never destroyed: no first use to guard, which a signal handler
// could interrupt, and threads that the host leaves running may still echo while exit()
// runs the static destructors.
DebugChannelSender sender;

}  // namespace

void outputDebugString(const char* text) noexcept {
    sender.send(text);
}

void closeDebugChannel() noexcept {
    sender.close();
}

}  // namespace daridav::platform
