/*
 * Runs a debug channel listener on its own thread, which hands each text to the callback and
 * counts the waits that time out, until the destructor stops it.
 */
#include "support/background_listener.h"

#include <stdexcept>
#include <utility>

namespace daridav::channel {

BackgroundListener::BackgroundListener(std::function<void(ReceivedText&)> onText,
                                       ChannelScope scope)
    : listener_(scope), onText_(std::move(onText)) {
    if (!listener_.isListening()) {
        throw std::runtime_error("cannot listen on the debug channel: " + listener_.failure());
    }
    // Started last, so a throw above leaves no running thread behind.
    reader_ = std::thread([this] {
        ReceivedText received;
        while (!stopping_) {
            switch (listener_.receive(received, 20)) {
                case DebugChannelListener::Wait::kText:
                    onText_(received);
                    break;
                case DebugChannelListener::Wait::kTimeout:
                    ++quietLooks_;
                    break;
                default:
                    break;
            }
        }
    });
}

BackgroundListener::~BackgroundListener() {
    // The flag is read between waits, so the join lasts until the current receive or callback
    // returns.
    stopping_ = true;
    reader_.join();
}

}  // namespace daridav::channel
