// Waiting in a test, always with a deadline: a fault must fail the test quickly, never hang it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/patience.h"

namespace daridav::test {

inline constexpr std::chrono::milliseconds kPatience{10000};

// Looks at condition every few milliseconds until it holds, or fails with what did not
// happen once the deadline, stretched for slow machines, has passed.
template <typename Condition>
::testing::AssertionResult eventually(Condition condition, const std::string& what,
                                      std::chrono::milliseconds given = kPatience) {
    const std::chrono::milliseconds deadline = stretched(given);
    const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUpAt) {
            return ::testing::AssertionFailure()
                   << what << " did not happen within " << deadline.count() << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace daridav::test
