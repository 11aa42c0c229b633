// The debugger output channel: each text is one datagram to the listener's socket, sent
// without blocking, so that a missing, slow or stuck listener never holds the host up.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"
#include "unix/debug_channel_address.h"

namespace daridav::platform {
namespace {

class DebugChannelSender {
  public:
    DebugChannelSender()
        : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
          channel_(debugChannelAddress()) {}

    ~DebugChannelSender() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }

    DebugChannelSender(const DebugChannelSender&) = delete;
    DebugChannelSender& operator=(const DebugChannelSender&) = delete;

    void send(const char* text) const {
        if (socket_ < 0) {
            return;
        }
        // No listener (no directory, no socket), or a full queue: the echo is dropped, as
        // OutputDebugString drops text when no debugger is attached.
        (void)::sendto(socket_, text, std::strlen(text), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&channel_.address), channel_.length);
    }

  private:
    int socket_;
    DebugChannelAddress channel_;
};

}  // namespace

void outputDebugString(const char* text) {
    static const DebugChannelSender sender;
    sender.send(text);
}

}  // namespace daridav::platform
