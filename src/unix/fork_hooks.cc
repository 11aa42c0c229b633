#include <pthread.h>

#include <atomic>

#include "platform.h"

namespace daridav::platform {
namespace {

// Atomic as the unload hook's guard: the host may call InitLogFile on two threads at once.
std::atomic<bool> registered{false};

}  // namespace

void armForkHooks(void (*beforeFork)(), void (*inParent)(), void (*inChild)()) {
    if (registered.exchange(true)) {
        return;
    }
    // glibc drops these handlers again when dlclose unloads the library. Registration only
    // fails when memory runs out; a fork then goes unguarded until the next InitLogFile
    // tries again.
    if (::pthread_atfork(beforeFork, inParent, inChild) != 0) {
        registered = false;
    }
}

}  // namespace daridav::platform
