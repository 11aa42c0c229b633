// Every test process runs in a mount namespace of its own, with an empty /run on a tmpfs:
// the debug channel's sockets, the user's and the system's, are then the test's alone,
// whatever listener or echoing program runs on the machine, and whatever a test leaves
// there is gone when it ends.
#pragma once

#include <string>

namespace daridav::test {

// Enters the private namespace. Must be called before any thread is started. A user that
// is not root gets a user namespace too, in which it is root.
void enterPrivateRuntime();

// Empty when the test runs with a /run of its own; otherwise why it does not.
const std::string& whyNoPrivateRuntime();

// True when the test runs as root only inside a user namespace of its own, where no other
// user exists.
bool rootOnlyInOwnUserNamespace();

}  // namespace daridav::test

// Tests that need the debug channel to themselves skip where it cannot be had.
#define DARIDAV_NEEDS_PRIVATE_CHANNEL()                                                    \
    do {                                                                                   \
        if (!::daridav::test::whyNoPrivateRuntime().empty())                               \
            GTEST_SKIP() << "no private /run: " << ::daridav::test::whyNoPrivateRuntime(); \
    } while (false)
