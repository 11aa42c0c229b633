// Takes the channel's texts in on a thread of its own, which does nothing else, into a
// queue that the viewer shows from: the kernel's share of each packet is most of what a text
// costs the listener, and showing a text no longer holds up taking in the next. The queue
// is bounded: a viewer that falls behind (a slow terminal) makes the intake wait, and the
// senders' queues then fill, and drop, and count, as they would without it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "debug_channel_listener.h"
#include "debugview_write_interrupter.h"

namespace daridav::debugview {

class TextIntake {
  public:
    // watched: readable when the listener is to stop or open its copy again. Made on the
    // viewer's thread, whose writes it interrupts once watched is readable.
    TextIntake(channel::DebugChannelListener& listener, int watched);
    ~TextIntake();
    TextIntake(const TextIntake&) = delete;
    TextIntake& operator=(const TextIntake&) = delete;

    enum class Event { kText, kTimeout, kWatched, kFailed };
    // The next batch of texts taken in, in order, waiting up to timeoutMilliseconds (-1: no
    // limit). What texts held, the batch shown before, goes back to the intake's thread,
    // which made its strings and so frees them: glibc frees another thread's memory slowly,
    // under the lock that thread's allocations take. kWatched as soon as watched is
    // readable, ahead of any text queued: the intake then waits for goOn(). kFailed, with
    // failure() the errno, when the listener cannot receive.
    Event next(std::deque<channel::ReceivedText>& texts, int timeoutMilliseconds);
    // After kWatched, for a viewer that goes on.
    void goOn();
    // Ends the intake's thread: the listener is the caller's again, and the texts taken in
    // and not yet shown are handed over, in order.
    std::deque<channel::ReceivedText> stop();
    int failure() const { return failure_; }

  private:
    void takeIn();
    // Under mutex_: watched is readable.
    void heedWatched();

    // Some 20,000 of the longest texts, or 200,000 of the usual short ones.
    static constexpr size_t kMostQueuedBytes = 40 << 20;
    channel::DebugChannelListener& listener_;
    const int watched_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // What one look of the listener took in: what one sender had queued, up to a batch of
    // its packets, a few milliseconds' showing.
    struct Batch {
        std::deque<channel::ReceivedText> texts;
        size_t bytes = 0;  // what its texts take, by bytesOf
    };
    std::deque<Batch> batches_;
    size_t queuedBytes_ = 0;                                // what batches_ takes
    std::vector<std::deque<channel::ReceivedText>> shown_;  // for the intake's thread to free
    bool watchedIsReady_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    int failure_ = 0;
    // Cuts short the viewer's writes once watched is readable, until the viewer takes it.
    WriteInterrupter viewerInterrupter_;
    std::thread thread_;
};

}  // namespace daridav::debugview
