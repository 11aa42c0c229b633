// The system's logs that the listener can feed, entry by entry, instead of its standard
// output: the systemd journal (--journal), through libsystemd, and the local syslog socket
// (--syslog), in RFC 5424. Each entry keeps its sender: the journal's own _PID and the
// syslog message's origin are the listener's, so the sender's pid and uid go in fields.
#pragma once

#include <string>

#include "debugview_entry.h"

namespace daridav::debugview {

// The priority of an entry: info 6, warn 4, error 3, an untagged text 5 (notice), a report
// of drops 4.
int priorityOf(const Entry& entry);

// One journal entry, the text whole however many lines it has; false when the journal
// cannot be reached.
bool sendToJournal(const Entry& entry);

class SyslogSocket {
  public:
    SyslogSocket() = default;
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // Connects to /dev/log; false, with why in failure, when it cannot.
    bool open(std::string& failure);
    // One RFC 5424 message of facility user; false when the socket refused it.
    bool send(const Entry& entry);

  private:
    int socket_ = -1;
    std::string hostname_;
};

}  // namespace daridav::debugview
