// A plain ELF destructor would run after exit() has already destroyed log4cpp's category
// hierarchy, and not at all when dlclose leaves the library mapped. A handler registered
// with __cxa_atexit against this library's own handle instead runs when dlclose really
// unloads it, or at exit; in both cases before every static object that existed when it was
// registered, log4cpp's hierarchy among them, and after everything registered later.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform.h"

extern "C" {
extern void* __dso_handle;
// glibc calls each such handler with the exit status after its argument (0 at dlclose);
// ThreadSanitizer's wrapper around such handlers leaves it out.
int __cxa_atexit(void (*function)(void*, int), void* argument, void* dsoHandle);
}

namespace daridav::platform {
namespace {

bool (*armedClose)(bool otherThreadsGone) = nullptr;
// Atomic as on Windows: the host may call InitLogFile on two threads at once.
std::atomic<bool> registered{false};

// exit() leaves the other threads running, so they may still be inside a call.
void runCloseLog(void*, int exitStatus) {
    if (!armedClose(false)) {
        // What exit() has left to do would hang: end as it would have ended, with what the
        // host printed still written out.
        std::fflush(nullptr);
        ::_exit(exitStatus);
    }
}

}  // namespace

void armUnloadHook(bool (*closeLog)(bool otherThreadsGone)) {
    if (registered.exchange(true)) {
        return;
    }
    armedClose = closeLog;
    // Registration only fails when memory runs out; the next InitLogFile tries again, and
    // until then the log stays open until exit with every record already on disk.
    if (__cxa_atexit(runCloseLog, nullptr, &__dso_handle) != 0) {
        registered = false;
    }
}

}  // namespace daridav::platform
