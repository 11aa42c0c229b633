// A listener that binds the library's debug channel and throws every text away, so that the
// message path can be measured with somebody listening.
#pragma once

#include <atomic>
#include <string>

#include "background_listener.h"

namespace daridav::bench {

class DebugChannelDrain {
  public:
    explicit DebugChannelDrain(channel::ChannelScope scope = channel::ChannelScope::kUser)
        : listener_([this](channel::ReceivedText&) { ++texts_; }, scope) {}

    long textsReceived() const { return texts_; }
    const std::string& path() const { return listener_.path(); }

  private:
    std::atomic<long> texts_{0};
    channel::BackgroundListener listener_;
};

}  // namespace daridav::bench
