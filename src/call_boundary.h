// Held for the whole of each exported call: the host gets its errno back as it was, and a
// cancellation of the calling thread waits until the call has returned.
#pragma once

#include <cerrno>

#include "platform.h"

namespace daridav {

class CallBoundary {
  public:
    CallBoundary() noexcept : savedErrno_(errno), cancellation_(platform::holdOffCancellation()) {}
    ~CallBoundary() {
        platform::resumeCancellation(cancellation_);
        errno = savedErrno_;
    }
    CallBoundary(const CallBoundary&) = delete;
    CallBoundary& operator=(const CallBoundary&) = delete;

  private:
    int savedErrno_;
    int cancellation_;
};

}  // namespace daridav
