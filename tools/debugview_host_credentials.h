// Sending an entry to a system log as the host that logged its text. A privileged sender
// may hand the kernel another process's pid, uid and gid as a packet's credentials; the
// daemon (journald, rsyslogd) then takes the host for the entry's sender, as if the host
// had logged there itself, with what it reads of the host from the kernel.
#pragma once

#include <sys/socket.h>

#include <string>

#include "debugview_entry.h"

namespace daridav::debugview {

// Sends asHost on socket (to address, where it is not connected) with the entry's sender's
// credentials. Where the host has gone, sends asListener with the listener's pid and the
// host's uid and gid, which a privileged sender may still pass; where the kernel refuses
// those too (a listener that is not root) or the sender is unknown, sends asListener with
// the listener's own. False, with errno, when none could be sent.
bool sendAsTheHost(int socket, const sockaddr* address, socklen_t addressLength,
                   const std::string& asHost, const std::string& asListener, const Entry& entry);

}  // namespace daridav::debugview
