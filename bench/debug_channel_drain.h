// A listener that binds the library's debug channel and throws every text away, so that the
// message path can be measured with somebody listening.
#pragma once

#include <atomic>

#include "background_listener.h"

namespace daridav::bench {

class DebugChannelDrain {
  public:
    DebugChannelDrain() : listener_([this](channel::ReceivedText&) { ++texts_; }) {}

    long textsReceived() const { return texts_; }

  private:
    std::atomic<long> texts_{0};
    channel::BackgroundListener listener_;
};

}  // namespace daridav::bench
