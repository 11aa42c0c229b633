// Held for the whole of each exported call: the host gets its errno (and the system's
// last-error code, where there is one) back as it was, and a cancellation of the calling
// thread waits until the call has returned.
#pragma once

#include <cerrno>

#include "platform.h"

namespace daridav {

class CallBoundary {
  public:
    CallBoundary() noexcept : savedErrno_(errno), callerState_(platform::enterExportedCall()) {}
    ~CallBoundary() {
        platform::leaveExportedCall(callerState_);
        errno = savedErrno_;
    }
    CallBoundary(const CallBoundary&) = delete;
    CallBoundary& operator=(const CallBoundary&) = delete;

  private:
    int savedErrno_;
    unsigned long callerState_;
};

}  // namespace daridav
