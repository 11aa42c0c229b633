// A host may cancel a thread that is logging. Cancellation unwinds the stack, and unwinding
// through log4cpp's throw() functions, or ours, would terminate the host; so it waits until
// the call has returned.
#include <pthread.h>

#include "platform.h"

namespace daridav::platform {

// Linux keeps no last-error code beside errno, so only the cancellation state is saved.
unsigned long enterExportedCall() noexcept {
    int previous = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return static_cast<unsigned long>(previous);
}

void leaveExportedCall(unsigned long saved) {
    ::pthread_setcancelstate(static_cast<int>(saved), nullptr);
}

}  // namespace daridav::platform
