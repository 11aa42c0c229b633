// A plain ELF destructor would run after exit() has already destroyed log4cpp's category
// hierarchy, and not at all when dlclose leaves the library mapped. A handler registered
// with __cxa_atexit against this library's own handle instead runs when dlclose really
// unloads it, or at exit; in both cases before every static object that existed when it was
// registered, log4cpp's hierarchy among them.
#include "platform.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dsoHandle);
}

namespace daridav::platform {
namespace {

void (*closeLogAtUnload)(bool otherThreadsGone) = nullptr;

// exit() leaves the other threads running, so they may still be inside a call.
void runCloseLog(void*) {
    closeLogAtUnload(false);
}

}  // namespace

void armUnloadHook(void (*closeLog)(bool otherThreadsGone)) {
    if (closeLogAtUnload != nullptr) {
        return;
    }
    closeLogAtUnload = closeLog;
    // Registration only fails when memory runs out; the log then stays open until exit,
    // and every record is already on disk.
    (void)__cxa_atexit(runCloseLog, nullptr, &__dso_handle);
}

}  // namespace daridav::platform
