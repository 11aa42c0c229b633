// A listener that takes every text on a thread of its own and hands each to a function, for
// the tests and the benchmarks, which listen while they make hosts log.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "debug_channel_listener.h"

namespace daridav::channel {

class BackgroundListener {
  public:
    // Throws std::runtime_error, with the listener's failure, when it cannot listen.
    explicit BackgroundListener(std::function<void(ReceivedText&)> onText,
                                ChannelScope scope = ChannelScope::kUser);
    ~BackgroundListener();
    BackgroundListener(const BackgroundListener&) = delete;
    BackgroundListener& operator=(const BackgroundListener&) = delete;

    // How many of its waits ended with nothing left to take. What was sent before a call is
    // queued already, and every queued text is taken before the next wait: two more quiet
    // looks after a moment mean every text sent before that moment has been handed on.
    long quietLooks() const { return quietLooks_; }

    // Its socket's path, where senders reach it.
    const std::string& path() const { return listener_.path(); }

  private:
    DebugChannelListener listener_;
    std::function<void(ReceivedText&)> onText_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> quietLooks_{0};
    std::thread reader_;
};

}  // namespace daridav::channel
