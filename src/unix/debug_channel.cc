// The debugger output channel: each text is one datagram to the listener's socket, sent
// without blocking, so that a missing, slow or stuck listener never holds the host up.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform.h"
#include "unix/debug_channel_address.h"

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

class DebugChannelSender {
  public:
    DebugChannelSender()
        : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
          channel_(debugChannelAddress()) {}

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
        // Connected once, the socket skips the path lookup that each sendto would make. A
        // listener that goes away, or starts anew on a new socket, refuses the next text,
        // and the socket connects again after the pause.
        // Acquire and release order the connect before other threads' sends on the socket.
        if (!connected_.load(std::memory_order_acquire)) {
            if (::connect(socket_, reinterpret_cast<const sockaddr*>(&channel_.address),
                          channel_.length) != 0) {
                retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
                return;
            }
            connected_.store(true, std::memory_order_release);
        }
        // A full queue drops this text only. Either way the echo is lost, as
        // OutputDebugString's is with no debugger.
        if (::send(socket_, text, std::strlen(text), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN) {
            connected_.store(false, std::memory_order_relaxed);
            retryAt_.store(now + kListenerRetryNanoseconds, std::memory_order_relaxed);
        }
    }

  private:
    int socket_;
    DebugChannelAddress channel_;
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
