// The one record that a signal handler's message call leaves for the call of ours that it
// interrupted on the same thread: that call may hold log4cpp's lock, which is not
// recursive, so the handler's record is written once the interrupted call is done with it.
#pragma once

#include <atomic>
#include <cstring>

#include "message_text.h"

namespace daridav {

class DeferredRecord {
  public:
    // From the handler's call. False when a record is kept already: that one stays, and
    // this one is dropped.
    bool keep(int priority, const char* text) noexcept {
        int expected = kEmpty;
        if (!state_.compare_exchange_strong(expected, kFilling)) {
            return false;
        }
        priority_ = priority;
        std::memcpy(text_, text, std::strlen(text) + 1);  // a message text always fits
        state_.store(kFull);
        return true;
    }

    // From the interrupted call once it is out of log4cpp. False when nothing is kept.
    bool take(int& priority, char (&text)[channel::kMessageTextSize]) noexcept {
        int expected = kFull;
        if (!state_.compare_exchange_strong(expected, kTaking)) {
            return false;
        }
        priority = priority_;
        std::memcpy(text, text_, std::strlen(text_) + 1);
        state_.store(kEmpty);
        return true;
    }

    bool pending() const noexcept { return state_.load() == kFull; }

  private:
    // A handler can interrupt either side halfway, and be interrupted by another handler in
    // turn; each side claims the slot first, so that nobody reads or writes a half-made text.
    enum : int { kEmpty, kFilling, kFull, kTaking };
    std::atomic<int> state_{kEmpty};
    int priority_ = 0;
    char text_[channel::kMessageTextSize] = {};
};

}  // namespace daridav
