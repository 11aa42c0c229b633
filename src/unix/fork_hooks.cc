#include <pthread.h>

#include "platform.h"

namespace daridav::platform {

void armForkHooks(void (*beforeFork)(), void (*inParent)(), void (*inChild)()) {
    static bool armed = false;
    if (armed) {
        return;
    }
    // glibc drops these handlers again when dlclose unloads the library. Registration only
    // fails when memory runs out; a fork then goes unguarded, as it always did.
    armed = ::pthread_atfork(beforeFork, inParent, inChild) == 0;
}

}  // namespace daridav::platform
