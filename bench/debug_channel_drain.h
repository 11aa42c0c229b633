// A listener that binds the library's debug channel and throws every text away, so that the
// message path can be measured with somebody listening.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace daridav::bench {

class DebugChannelDrain {
  public:
    DebugChannelDrain();
    ~DebugChannelDrain();
    DebugChannelDrain(const DebugChannelDrain&) = delete;
    DebugChannelDrain& operator=(const DebugChannelDrain&) = delete;

    long textsReceived() const { return texts_; }

  private:
    std::string runtimeDirectory_;
    bool madeRuntimeDirectory_ = false;
    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<long> texts_{0};
    std::thread reader_;
};

}  // namespace daridav::bench
