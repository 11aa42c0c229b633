// A real listener on the library's debug channel, for the tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daridav::test {

// The user's runtime directory, made for the test when the machine has none (as for root
// on a server) and then removed again.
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

// Binds a datagram socket at the channel's path; throws when it cannot.
int bindChannelSocket();

struct Echo {
    pid_t sender;
    std::string text;
};

// Binds the channel's socket and collects every datagram on a thread of its own.
class DebugListener {
  public:
    DebugListener();
    ~DebugListener();
    DebugListener(const DebugListener&) = delete;
    DebugListener& operator=(const DebugListener&) = delete;

    // The texts that sender has echoed so far, in the order they arrived.
    std::vector<std::string> textsFrom(pid_t sender);

  private:
    void collect();

    RuntimeDirectory directory_;
    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> receiving_{false};
    std::mutex mutex_;
    std::vector<Echo> echoes_;
    std::thread collector_;
};

}  // namespace daridav::test
