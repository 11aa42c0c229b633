// A real listener on the library's debug channel, for the tests.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "background_listener.h"

namespace daridav::test {

// The user's runtime directory, made for the test when the machine has none (as in the
// tests' private /run/user) and then removed again.
class RuntimeDirectory {
  public:
    RuntimeDirectory();
    ~RuntimeDirectory();
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

    static std::string socketPath();

  private:
    std::string path_;
    bool made_ = false;
};

// A socket of the channel's kind bound at its path: listening (connections are queued but
// never taken), or not (a socket left behind by a listener that died). Throws on failure.
int bindChannelSocket(bool listening);

struct Echo {
    pid_t sender;
    std::string text;
};

// Listens on the channel and collects every text on a thread of its own.
class DebugListener {
  public:
    DebugListener();

    // The texts that sender has echoed so far, in the order they arrived, once every text
    // sent before the call has been taken.
    std::vector<std::string> textsFrom(pid_t sender);

  private:
    std::mutex mutex_;
    std::vector<Echo> echoes_;
    channel::BackgroundListener listener_;
};

}  // namespace daridav::test
