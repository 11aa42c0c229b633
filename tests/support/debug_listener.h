// A real listener on the library's debug channel, for the tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug_channel_listener.h"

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
    ~DebugListener();
    DebugListener(const DebugListener&) = delete;
    DebugListener& operator=(const DebugListener&) = delete;

    // The texts that sender has echoed so far, in the order they arrived, once every text
    // sent before the call has been taken.
    std::vector<std::string> textsFrom(pid_t sender);

  private:
    void collect();

    channel::DebugChannelListener listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> quietLooks_{0};  // waits that ended with nothing left to take
    std::mutex mutex_;
    std::vector<Echo> echoes_;
    std::thread collector_;
};

}  // namespace daridav::test
