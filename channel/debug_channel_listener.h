// The listening side of the debug channel, for the listener tool, the tests and the
// benchmarks; the library itself only sends.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "debug_channel_address.h"

namespace daridav::channel {

struct ReceivedText {
    pid_t sender = -1;  // from the kernel's credentials of the packet; -1 without them
    // The sender's name (its comm) as it was when it connected, read then because a short
    // program may be gone by the time its texts are read; empty when not known.
    std::string program;
    std::string text;
    bool cut = false;  // longer than a text of the library can be
};

class DebugChannelListener {
  public:
    // Listens on the channel of the effective user. A socket of the channel's kind that
    // nobody answers on is replaced; anything else at the path is left alone. Root gets its
    // runtime directory made when the machine has none. On failure, isListening() is false
    // and failure() says what is missing or in the way, and how to mend it.
    DebugChannelListener();
    ~DebugChannelListener();
    DebugChannelListener(const DebugChannelListener&) = delete;
    DebugChannelListener& operator=(const DebugChannelListener&) = delete;

    bool isListening() const { return listening_ >= 0; }
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }
    // Empty, or why the senders' credentials could not be asked for.
    const std::string& credentialsFailure() const { return credentialsFailure_; }

    enum class Wait { kText, kTimeout, kWatched, kFailed };
    // Waits up to timeoutMilliseconds (-1: no limit) for the next text from any sender,
    // taking new connections as they come. kWatched when watched became readable first.
    Wait receive(ReceivedText& received, int timeoutMilliseconds, int watched = -1);

  private:
    // Each false with failure_ saying why.
    bool haveRuntimeDirectory();
    bool bindTo(const DebugChannelAddress& channel);
    bool replaceStaleSocket(const DebugChannelAddress& channel);
    void askForCredentials();

    void acceptConnections();
    // Takes what one connection has queued into pending_; false when it had nothing.
    bool takeTexts(size_t connection);

    struct Connection {
        int fd;
        // Who connected, and its name then, read at once because a short program may be
        // gone by the time its texts are read.
        pid_t peer;
        std::string program;
    };

    std::string path_;
    std::string failure_;
    std::string credentialsFailure_;
    int listening_ = -1;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    bool madeRuntimeDirectory_ = false;
    std::string runtimeDirectory_;
    std::vector<Connection> connections_;
    size_t nextConnection_ = 0;  // where the last look stopped, so that no sender starves
    std::deque<ReceivedText> pending_;
    std::chrono::steady_clock::time_point lastText_{};  // when the last text was taken
    struct Batch;
    std::unique_ptr<Batch> batch_;
};

}  // namespace daridav::channel
