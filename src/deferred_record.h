// The one record that a signal handler's message call leaves for the call of ours that it
// interrupted on the same thread: that call may hold log4cpp's lock, which is not
// recursive, so the handler's record is written once the interrupted call is done with it.
#pragma once

#include <atomic>

#include "message_text.h"

namespace daridav {

// What a thread keeps of it is one number, so that the thread's own storage stays a few
// bytes, which the loader never has to allocate (and cannot fail to) at a thread's first
// call; the text waits in one of a few slots that all threads share, in static memory,
// since a handler may neither allocate nor lock.
class DeferredRecord {
  public:
    // From the handler's call. False when a record is kept already (that one stays, and
    // this one is dropped), or when every shared slot holds another thread's record.
    bool keep(int priority, const char* text) noexcept;
    // From the interrupted call once it is out of log4cpp. False when nothing is kept.
    bool take(int& priority, char (&text)[text::kMessageTextSize]) noexcept;

    bool pending() const noexcept { return slot_.load() >= 0; }

  private:
    // A handler can interrupt either side halfway, and be interrupted by another handler in
    // turn; each side claims the record first, so that nobody reads or writes a half-made
    // text. Otherwise it holds the number of the slot with the text.
    enum : int { kNone = -1, kBusy = -2 };
    std::atomic<int> slot_{kNone};
};

}  // namespace daridav
