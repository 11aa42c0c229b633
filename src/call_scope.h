// Held for the whole of each exported call: the host gets its errno back as it was, and a
// record that a signal handler logged meanwhile on this thread is written as the call ends.
// A cancellation of the calling thread waits until the call is done: HeldCancellation.
#pragma once

#include <cerrno>

#include "platform.h"
#include "record_logging.h"
#include "this_thread.h"

namespace daridav {

class CallScope {
  public:
    CallScope() noexcept : savedErrno_(errno), thread_(thisThread()) { ++thread_.callDepth; }
    ~CallScope() {
        // Out of the call first: a handler from here on is no longer nested, and logs
        // itself. What one left before is written still inside the call, so that a
        // handler then finds log4cpp's lock held and leaves its record in turn.
        while (--thread_.callDepth == 0 && thread_.deferred.pending()) {
            ++thread_.callDepth;
            writeDeferredRecord(thread_);
        }
        errno = savedErrno_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    ThisThread& thread() const noexcept { return thread_; }

    // True in a signal handler that interrupted another of the seven calls on this thread
    // where that call may hold a lock that this one would wait for: inside log4cpp (with
    // our lock and the category's, the C++ runtime's allocator), or holding the call gate
    // closed. A call that only waits (ShowLogFile for its opener) holds none of them.
    bool mustDeferItsRecord() const noexcept {
        return thread_.callDepth > 1 && thread_.log4cpp.holdsWhatACallWaitsFor();
    }

  private:
    int savedErrno_;
    ThisThread& thread_;
};

// The host's cancellation state (and the system's last-error code, where there is one),
// held from an exported function's first step to its last. Given back by the exported
// function itself, after every frame and destructor of ours has ended: a cancellation
// that the host made asynchronous is acted on the moment it is given back, and unwinding
// through a destructor of ours (each noexcept) would end the host. Hence no destructor.
struct HeldCancellation {
    unsigned long callerState = platform::enterExportedCall();
    // Not noexcept, for the same reason.
    void giveBack() const { platform::leaveExportedCall(callerState); }
};

}  // namespace daridav
