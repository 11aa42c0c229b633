/*
 * Construction starts a thread that reads and counts texts, or throws if the listener is not
 * listening. The destructor must set the stop flag before joining, since that alone ends the loop.
 */
#include "debug_channel_drain.h"

#include <stdexcept>

namespace daridav::bench {

DebugChannelDrain::DebugChannelDrain() {
    if (!listener_.isListening()) {
        throw std::runtime_error("cannot listen on the debug channel: " + listener_.failure());
    }
    reader_ = std::thread([this] {
        channel::ReceivedText received;
        while (!stopping_) {
            if (listener_.receive(received, 20) == channel::DebugChannelListener::Wait::kText) {
                ++texts_;
            }
        }
    });
}

DebugChannelDrain::~DebugChannelDrain() {
    stopping_ = true;
    reader_.join();
}

}  // namespace daridav::bench
