#include "deferred_record.h"

#include <cstring>

namespace daridav {
namespace {

// As many threads as this can each have a handler's record waiting at the same moment,
// each for the microseconds until its interrupted call ends.
constexpr int kSharedSlots = 16;

struct SharedSlot {
    std::atomic<bool> taken{false};
    int priority = 0;
    char text[text::kMessageTextSize] = {};
};

SharedSlot sharedSlots[kSharedSlots];

}  // namespace

bool DeferredRecord::keep(int priority, const char* text) noexcept {
    int expected = kNone;
    if (!slot_.compare_exchange_strong(expected, kBusy)) {
        return false;
    }
    for (int index = 0; index < kSharedSlots; ++index) {
        SharedSlot& slot = sharedSlots[index];
        bool taken = false;
        if (slot.taken.compare_exchange_strong(taken, true)) {
            slot.priority = priority;
            std::memcpy(slot.text, text, std::strlen(text) + 1);  // a message text always fits
            slot_.store(index);
            return true;
        }
    }
    slot_.store(kNone);
    return false;
}

bool DeferredRecord::take(int& priority, char (&text)[text::kMessageTextSize]) noexcept {
    int index = slot_.load();
    if (index < 0 || !slot_.compare_exchange_strong(index, kBusy)) {
        return false;
    }
    SharedSlot& slot = sharedSlots[index];
    priority = slot.priority;
    std::memcpy(text, slot.text, std::strlen(slot.text) + 1);
    slot.taken.store(false);
    slot_.store(kNone);
    return true;
}

}  // namespace daridav
