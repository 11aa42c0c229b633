// A host may cancel a thread that is logging. Cancellation unwinds the stack, and unwinding
// through log4cpp's throw() functions, or ours, would terminate the host; so it waits until
// the call has returned.
#include <pthread.h>

#include "platform.h"

namespace daridav::platform {

int holdOffCancellation() noexcept {
    int previous = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return previous;
}

void resumeCancellation(int previous) noexcept {
    ::pthread_setcancelstate(previous, nullptr);
}

}  // namespace daridav::platform
