// WaitOnAddress, Windows' own futex.
#include <windows.h>

#include "platform.h"

namespace daridav::platform {

void sleepWhileEquals(std::atomic<int>& word, int value, int milliseconds) noexcept {
    (void)::WaitOnAddress(&word, &value, sizeof value, static_cast<DWORD>(milliseconds));
}

bool wakeOne(std::atomic<int>& word) noexcept {
    ::WakeByAddressSingle(&word);
    return false;  // Windows does not say whether a thread was woken
}

// Windows' scheduler raises a ready thread that has starved for a while, so no priority
// makes a waiter's short spin futile there.
bool callerRunsRealTime() noexcept {
    return false;
}

int cpusOfTheCaller() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    int cpus = 0;
    for (; process != 0; process &= process - 1) ++cpus;
    return cpus;
}

}  // namespace daridav::platform
