// The local syslog socket (--syslog), which the listener can feed entry by entry instead of
// its standard output.
#pragma once

#include <string>

#include "debugview_entry.h"
#include "owned_descriptor.h"

namespace daridav::debugview {

class SyslogSocket {
  public:
    static constexpr char kPath[] = "/dev/log";

    // Connects to /dev/log; false, with why in failure, when it cannot.
    bool open(std::string& failure);
    // One message of facility user, as syslog(3) writes it there, sent as the host where
    // the kernel lets the listener; false when the socket refused it.
    bool send(const Entry& entry);

  private:
    platform::OwnedDescriptor socket_;
};

}  // namespace daridav::debugview
