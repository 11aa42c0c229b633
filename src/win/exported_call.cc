// A host reads GetLastError after its own calls, maybe after one of ours in between; the
// echo and the writes change it, so each exported call gives it back. Windows threads are
// not cancelled in a way that unwinds, so there is nothing else to hold off.
#include <windows.h>

#include "platform.h"

namespace daridav::platform {

unsigned long enterExportedCall() noexcept {
    return ::GetLastError();
}

void leaveExportedCall(unsigned long saved) {
    ::SetLastError(saved);
}

}  // namespace daridav::platform
