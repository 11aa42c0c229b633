#include "debugview_intake.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

namespace daridav::debugview {
namespace {

// How long the intake waits for a text before it looks whether it is to stop.
constexpr int kLookAgainMilliseconds = 100;
// How long the viewer may take to heed a stop or SIGHUP before its writes are interrupted.
constexpr std::chrono::milliseconds kViewerGrace{100};

bool isReadable(int fd, int timeoutMilliseconds) {
    pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, timeoutMilliseconds) > 0;
}

// What a text takes of the listener's memory while it waits.
size_t bytesOf(const channel::ReceivedText& text) {
    return sizeof text + text.text.capacity() + text.program.capacity();
}

}  // namespace

TextIntake::TextIntake(channel::DebugChannelListener& listener, int watched)
    : listener_(listener),
      watched_(watched),
      viewerInterrupter_(::pthread_self()),
      thread_([this] { takeIn(); }) {}

TextIntake::~TextIntake() {
    (void)stop();
}

void TextIntake::takeIn() {
    using Wait = channel::DebugChannelListener::Wait;
    for (;;) {
        std::vector<std::deque<channel::ReceivedText>> shown;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                changed_.wait(lock, [this] { return stopping_ || !watchedIsReady_; });
                if (stopping_) return;
                if (queuedBytes_ < kMostQueuedBytes) break;
                // A full queue, its viewer maybe stuck in a write: the stop is still heeded.
                lock.unlock();
                const bool watchedNow = isReadable(watched_, kLookAgainMilliseconds);
                lock.lock();
                if (watchedNow) heedWatched();
            }
            shown.swap(shown_);
        }
        shown.clear();
        Batch batch;
        const Wait waited = listener_.receive(batch.texts, kLookAgainMilliseconds, watched_);
        const int error = errno;
        for (const uid_t refused : listener_.takeUsersRefused()) {
            std::fprintf(stderr,
                         "daridav-debugview: the programs of uid %u hold %zu connections; "
                         "more of theirs are refused\n",
                         static_cast<unsigned>(refused), listener_.connectionsPerUser());
        }
        if (waited == Wait::kTimeout) continue;
        for (const channel::ReceivedText& text : batch.texts) batch.bytes += bytesOf(text);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (waited == Wait::kText) {
                queuedBytes_ += batch.bytes;
                batches_.push_back(std::move(batch));
            } else if (waited == Wait::kWatched) {
                heedWatched();
            } else {
                failed_ = true;
                failure_ = error;
            }
        }
        changed_.notify_all();
        if (waited == Wait::kFailed) return;
    }
}

void TextIntake::heedWatched() {
    watchedIsReady_ = true;
    // The viewer may be inside a write that waits for a reader that does not read: it is
    // interrupted until it has taken the event. One that is only showing a batch takes it
    // within milliseconds, and is left alone.
    viewerInterrupter_.arm(std::chrono::steady_clock::now() + kViewerGrace);
    changed_.notify_all();
}

TextIntake::Event TextIntake::next(std::deque<channel::ReceivedText>& texts,
                                   int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!texts.empty()) {
        shown_.emplace_back().swap(texts);
    }
    const auto ready = [this] { return watchedIsReady_ || !batches_.empty() || failed_; };
    if (timeoutMilliseconds < 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready)) {
        return Event::kTimeout;
    }
    // Ctrl-C comes first, however many texts wait: a flood must never lock out the stop.
    if (watchedIsReady_) {
        viewerInterrupter_.disarm();
        return Event::kWatched;
    }
    if (batches_.empty()) return Event::kFailed;
    const bool hadNoRoom = queuedBytes_ >= kMostQueuedBytes;
    queuedBytes_ -= batches_.front().bytes;
    texts.swap(batches_.front().texts);
    batches_.pop_front();
    lock.unlock();
    if (hadNoRoom) changed_.notify_all();
    return Event::kText;
}

void TextIntake::goOn() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        watchedIsReady_ = false;
    }
    changed_.notify_all();
}

std::deque<channel::ReceivedText> TextIntake::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    std::deque<channel::ReceivedText> texts;
    for (Batch& batch : batches_) {
        std::move(batch.texts.begin(), batch.texts.end(), std::back_inserter(texts));
    }
    batches_.clear();
    shown_.clear();
    queuedBytes_ = 0;
    return texts;
}

}  // namespace daridav::debugview
