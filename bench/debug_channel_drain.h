// A listener that binds the library's debug channel and throws every text away, so that the
// message path can be measured with somebody listening.
#pragma once

#include <string>

#include "support/background_listener.h"

namespace daridav::bench {

class DebugChannelDrain {
  public:
    explicit DebugChannelDrain(channel::ChannelScope scope = channel::ChannelScope::kUser)
        : listener_([](channel::ReceivedText&) {}, scope) {}

    const std::string& path() const { return listener_.path(); }

  private:
    channel::BackgroundListener listener_;
};

}  // namespace daridav::bench
