// The systemd journal (--journal), spoken to on its native socket. Each entry is credited
// to the host that sent the text: root's listener hands journald the host's pid, uid and
// gid as the socket's credentials, which the kernel lets only a privileged sender do, so
// that journald fills _PID, _UID, _GID, _COMM, _SYSTEMD_UNIT and the rest from the host
// itself, and rate-limits the host, not the listener. For a host that has gone, the kernel
// takes only the listener's own pid, still with the host's uid and gid: _UID and _GID stay
// the host's, _PID, _COMM and the rest are the listener's, and OBJECT_PID names the host.
// A listener that is not root passes no credentials but its own: OBJECT_PID names the host,
// for which journald adds OBJECT_UID, OBJECT_COMM and the rest as long as the host runs.
#pragma once

#include <sys/types.h>

#include <string>

#include "debugview_entry.h"
#include "owned_descriptor.h"

namespace daridav::debugview {

class JournalSocket {
  public:
    JournalSocket();

    static constexpr char kPath[] = "/run/systemd/journal/socket";

    // One entry, the text whole however many lines it has; false, with errno, when the
    // journal cannot be reached.
    bool send(const Entry& entry);

  private:
    platform::OwnedDescriptor socket_;
};

}  // namespace daridav::debugview
