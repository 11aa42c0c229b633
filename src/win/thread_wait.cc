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

}  // namespace daridav::platform
