// A real listener on the library's debug channel, for the tests.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/background_listener.h"

namespace daridav::test {

// The user's runtime directory, made for the test when the machine has none (as in the
// tests' private /run/user) and then removed again.
class RuntimeDirectory {
  public:
    RuntimeDirectory();
    ~RuntimeDirectory();
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

    // The folder that the user's listeners bind their sockets in, and the sockets there.
    static std::string folder();
    static std::vector<std::string> listenerSockets();

  private:
    std::string path_;
    bool made_ = false;
};

// A socket of the channel's kind bound in the user's folder as a listener's: listening
// (connections are queued but never taken), or not (a socket left behind by a listener that
// died). Its path goes to path. Throws on failure.
int bindChannelSocket(bool listening, std::string* path = nullptr);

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
