// One knob for slow machines: DARIDAV_TEST_TIMEOUT_MULTIPLIER (a number, 1 when unset)
// stretches every deadline of the tests and of the hosts they start, which inherit it. A
// deadline only bounds how long a fault takes to fail a test; a sound run never waits it out.
#pragma once

#include <chrono>
#include <cstdlib>

namespace daridav::test {

inline double timeoutMultiplier() {
    static const double multiplier = [] {
        const char* given = std::getenv("DARIDAV_TEST_TIMEOUT_MULTIPLIER");
        const double value = given == nullptr ? 1.0 : std::atof(given);
        return value < 1.0 ? 1.0 : value;
    }();
    return multiplier;
}

inline std::chrono::milliseconds stretched(std::chrono::milliseconds deadline) {
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(deadline.count()) * timeoutMultiplier()));
}

inline int stretchedSeconds(int seconds) {
    return static_cast<int>(seconds * timeoutMultiplier());
}

}  // namespace daridav::test
