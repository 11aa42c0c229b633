// The DLL's entry hook. The C run-time's DLL start-up calls it after this library's static
// objects exist on attach, and before any of them is destroyed on detach; log4cpp's own are
// destroyed later still, whether they live in its DLL (detached after ours, which depends on
// it) or were linked into ours. So the log is closed here, while all of log4cpp is alive.
// Attach and the thread notifications need nothing.
#include <windows.h>

#include <atomic>

#include "platform.h"

namespace daridav::platform {
namespace {

std::atomic<bool (*)(bool)> armedClose{nullptr};

}  // namespace

void armUnloadHook(bool (*closeLog)(bool otherThreadsGone)) {
    bool (*unarmed)(bool) = nullptr;
    armedClose.compare_exchange_strong(unarmed, closeLog);
}

}  // namespace daridav::platform

// WINAPI is part of the name the 32-bit run-time looks for; without it, it would silently
// call a default hook of its own instead.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason != DLL_PROCESS_DETACH) {
        return TRUE;
    }
    // FreeLibrary leaves reserved null: the host's other threads still run, and a message
    // call inside log4cpp will leave soon. At the end of the process it is set: ExitProcess
    // has already ended every other thread wherever it was, inside log4cpp too, holding the
    // category's lock; such a call never leaves. Closing then would wait for a lock nobody
    // will release, so the close waits for nobody and leaves a log that had a call inside
    // as it is. Every record is on disk already, and Windows closes the file with the
    // process.
    // The close never refuses here: no signal handler of the host's runs on a thread that
    // it interrupts, so the thread that detaches holds no lock of log4cpp's.
    if (auto closeLog = daridav::platform::armedClose.load()) {
        (void)closeLog(reserved != nullptr);
    }
    return TRUE;
}
