#include "debugview_host_credentials.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daridav::debugview {
namespace {

constexpr int kAttemptsThroughInterruptions = 3;

bool sendWith(int socket, const sockaddr* address, socklen_t addressLength,
              const std::string& bytes, const ucred* credentials) {
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(address);
    message.msg_namelen = address != nullptr ? addressLength : 0;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    if (credentials != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_CREDENTIALS;
        header->cmsg_len = CMSG_LEN(sizeof(ucred));
        std::memcpy(CMSG_DATA(header), credentials, sizeof *credentials);
    }
    // The listener's own signal cuts short a send that waits, so that a log that takes
    // nothing never holds up a stop; one that it merely met is tried again, a few times.
    for (int attempt = 0; attempt < kAttemptsThroughInterruptions; ++attempt) {
        if (::sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
    return false;
}

}  // namespace

bool sendAsTheHost(int socket, const sockaddr* address, socklen_t addressLength,
                   const std::string& asHost, const std::string& asListener, const Entry& entry) {
    if (entry.sender >= 0 && entry.uid != static_cast<uid_t>(-1)) {
        const ucred host{entry.sender, entry.uid, entry.gid};
        if (sendWith(socket, address, addressLength, asHost, &host)) return true;
        if (errno != EPERM && errno != ESRCH) return false;
        if (errno == ESRCH) {
            // The host has gone (short-lived programs mostly have by then), so the kernel
            // takes no pid but ours; a privileged sender may still hand it any uid and gid,
            // so the entry keeps the host's user and group in the fields nobody else writes.
            const ucred hostsUser{::getpid(), entry.uid, entry.gid};
            if (sendWith(socket, address, addressLength, asListener, &hostsUser)) return true;
            if (errno != EPERM) return false;
        }
    }
    return sendWith(socket, address, addressLength, asListener, nullptr);
}

}  // namespace daridav::debugview
