// WaitOnAddress, Windows' own futex.
#include <windows.h>

#include "platform.h"

namespace daridav::platform {

void sleepWhileEquals(std::atomic<int>& word, int value) noexcept {
    (void)::WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void wakeOne(std::atomic<int>& word) noexcept {
    ::WakeByAddressSingle(&word);
}

// Windows' scheduler raises a ready thread that has starved for a while, so no priority
// makes a waiter's short spin futile there.
bool callerRunsRealTime() noexcept {
    return false;
}

}  // namespace daridav::platform
