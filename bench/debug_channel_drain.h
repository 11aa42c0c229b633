// A listener that binds the library's debug channel and throws every text away, so that the
// message path can be measured with somebody listening.
#pragma once

#include <atomic>
#include <thread>

#include "debug_channel_listener.h"

namespace daridav::bench {

class DebugChannelDrain {
  public:
    DebugChannelDrain();
    ~DebugChannelDrain();
    DebugChannelDrain(const DebugChannelDrain&) = delete;
    DebugChannelDrain& operator=(const DebugChannelDrain&) = delete;

    long textsReceived() const { return texts_; }

  private:
    channel::DebugChannelListener listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> texts_{0};
    std::thread reader_;
};

}  // namespace daridav::bench
