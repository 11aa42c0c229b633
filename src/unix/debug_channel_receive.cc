/*
 * Takes one packet off a socket with a single recvmsg, which yields its bytes, a truncation flag
 * and the sender's credentials together.
 */
#include "unix/debug_channel_receive.h"

#include <sys/socket.h>

#include <cstring>

namespace daridav::platform {

ReceivedText receiveText(int socket, char* text, size_t size) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec vector{text, size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ReceivedText received{::recvmsg(socket, &message, MSG_CMSG_CLOEXEC), 0, false};
    if (received.length < 0) {
        return received;
    }
    // The kernel discards what did not fit: 10 bytes sent into a buffer of 8 give length 8 and cut
    // true.
    received.cut = (message.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials;
            // Copied out, because CMSG_DATA is not guaranteed to be aligned for a ucred.
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            received.sender = credentials.pid;
        }
    }
    return received;
}

}  // namespace daridav::platform
