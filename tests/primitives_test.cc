// The library's own synchronisation, driven directly at its hard moments: the deferred
// records' shared slots, the call gate shut while calls pass, and the lock's waits, bounded
// at both ends. Each test fails within seconds, never by the suite's timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "call_gate.h"
#include "deferred_record.h"
#include "spin_then_sleep_lock.h"
#include "support/waiting_habits.h"

namespace daridav {
namespace {

using std::chrono::milliseconds;

// A wait that must end: its result, or a failure once the deadline has passed.
template <typename Result>
Result within(std::future<Result>& pending, const char* what,
              milliseconds deadline = milliseconds(10000)) {
    EXPECT_EQ(pending.wait_for(deadline), std::future_status::ready) << what;
    return pending.get();
}

constexpr int kSharedSlots = 16;

// Sixteen threads may each keep a handler's record at once; a seventeenth finds none free
// until one is taken. Each record comes back whole, with its own text and priority.
TEST(DeferredRecords, SixteenWaitAtOnceAndEachIsTakenWhole) {
    std::vector<DeferredRecord> threads(kSharedSlots + 1);
    for (int i = 0; i < kSharedSlots; ++i) {
        // Longest first: a later, shorter text must keep nothing of an earlier one.
        const std::string text = "record " + std::to_string(i) + std::string(200 - i * 10, '.');
        EXPECT_TRUE(threads[i].keep(100 + i, text.c_str())) << i;
    }
    EXPECT_FALSE(threads[kSharedSlots].keep(1, "one too many"));
    for (int i = 0; i < kSharedSlots; ++i) {
        int priority = 0;
        char text[text::kMessageTextSize];
        ASSERT_TRUE(threads[i].take(priority, text));
        EXPECT_EQ(priority, 100 + i);
        EXPECT_EQ(std::string(text),
                  "record " + std::to_string(i) + std::string(200 - i * 10, '.'));
        EXPECT_FALSE(threads[i].pending());
    }
    EXPECT_TRUE(threads[kSharedSlots].keep(1, "now there is room"));
    int priority = 0;
    char text[text::kMessageTextSize];
    ASSERT_TRUE(threads[kSharedSlots].take(priority, text));
    EXPECT_EQ(std::string(text), "now there is room");
}

// One record waits per interrupted call: a second is refused and the first stays, and a
// slot taken and reused with a shorter text holds that text alone.
TEST(DeferredRecords, OneWaitsPerThreadAndAReusedSlotHoldsOnlyItsNewText) {
    DeferredRecord thread;
    ASSERT_TRUE(thread.keep(1, "a longer first text"));
    EXPECT_FALSE(thread.keep(2, "second"));
    int priority = 0;
    char text[text::kMessageTextSize];
    ASSERT_TRUE(thread.take(priority, text));
    EXPECT_EQ(std::string(text), "a longer first text");
    EXPECT_FALSE(thread.take(priority, text));
    ASSERT_TRUE(thread.keep(3, "short"));
    ASSERT_TRUE(thread.take(priority, text));
    EXPECT_EQ(priority, 3);
    EXPECT_EQ(std::string(text), "short");
}

// A page that faults at its first touch: the signal handler given runs then, on the thread
// that touched it, inside whatever call did, and lets the touch go on once it returns.
class PageThatInterrupts {
  public:
    explicit PageThatInterrupts(void (*handler)()) {
        page_ = static_cast<char*>(
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        handler_ = handler;
        struct sigaction action {};
        action.sa_sigaction = [](int, siginfo_t*, void*) {
            (void)mprotect(current_->page_, current_->size_, PROT_READ | PROT_WRITE);
            ++current_->interruptions_;
            handler_();
        };
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &previous_);
        current_ = this;
    }
    ~PageThatInterrupts() {
        sigaction(SIGSEGV, &previous_, nullptr);
        munmap(page_, size_);
        current_ = nullptr;
    }
    PageThatInterrupts(const PageThatInterrupts&) = delete;
    PageThatInterrupts& operator=(const PageThatInterrupts&) = delete;

    char* page() const { return page_; }
    // From now on, the page's next touch interrupts.
    void arm() const { (void)mprotect(page_, size_, PROT_NONE); }
    int interruptions() const { return interruptions_; }

  private:
    static inline PageThatInterrupts* current_ = nullptr;
    static inline void (*handler_)() = nullptr;
    const size_t size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* page_ = nullptr;
    int interruptions_ = 0;
    struct sigaction previous_ {};
};

// A handler's call that lands inside the interrupted call's take, or inside its keep, as a
// signal does: a keep in the middle of a take is refused, and the record taken comes out
// whole; a take in the middle of a keep finds nothing, and the record kept is there after.
TEST(DeferredRecords, AHandlerInsideATakeOrAKeepNeverMeetsAHalfMadeRecord) {
    static DeferredRecord thread;
    static bool handlerKept = true;
    static bool handlerTook = true;
    {
        ASSERT_TRUE(thread.keep(7, "kept before the take"));
        const PageThatInterrupts into([] { handlerKept = thread.keep(8, "the handler's own"); });
        int priority = 0;
        char(&text)[text::kMessageTextSize] =
            *reinterpret_cast<char(*)[text::kMessageTextSize]>(into.page());
        static_assert(text::kMessageTextSize <= 4096);
        into.arm();
        ASSERT_TRUE(thread.take(priority, text));  // writes the text into the page
        EXPECT_EQ(into.interruptions(), 1);
        EXPECT_FALSE(handlerKept) << "kept into a record being taken";
        EXPECT_EQ(priority, 7);
        EXPECT_EQ(std::string(text), "kept before the take");
        EXPECT_FALSE(thread.pending());
    }
    {
        const PageThatInterrupts from([] {
            int priority = 0;
            char text[text::kMessageTextSize];
            handlerTook = thread.take(priority, text);
        });
        std::strcpy(from.page(), "kept while a handler looked");
        from.arm();
        ASSERT_TRUE(thread.keep(9, from.page()));  // reads the text from the page
        EXPECT_EQ(from.interruptions(), 1);
        EXPECT_FALSE(handlerTook) << "took a record being kept";
        int priority = 0;
        char text[text::kMessageTextSize];
        ASSERT_TRUE(thread.take(priority, text));
        EXPECT_EQ(priority, 9);
        EXPECT_EQ(std::string(text), "kept while a handler looked");
    }
}

// A close waits for the caller inside and holds new ones; a caller held past its bound is
// turned away; the gate opens again for them; a shut gate turns everyone away at once.
TEST(CallGate, ACloseWaitsForTheCallerInsideAndHoldsTheOthers) {
    CallGate gate;
    ASSERT_TRUE(gate.enter(milliseconds(0)));
    EXPECT_FALSE(gate.close(milliseconds(50))) << "closed with a caller inside";
    gate.open();
    std::future<bool> closed =
        std::async(std::launch::async, [&] { return gate.close(milliseconds(5000)); });
    std::this_thread::sleep_for(milliseconds(20));
    gate.leave();
    EXPECT_TRUE(within(closed, "the close once the caller left"));
    EXPECT_TRUE(gate.closing());
    EXPECT_FALSE(gate.enter(milliseconds(20))) << "let in while closed";
    std::future<bool> held =
        std::async(std::launch::async, [&] { return gate.enter(milliseconds(5000)); });
    std::this_thread::sleep_for(milliseconds(20));
    gate.open();
    EXPECT_TRUE(within(held, "a held caller once the gate opened"));
    gate.leave();
    EXPECT_TRUE(gate.shut(milliseconds(100)));
    EXPECT_FALSE(gate.enter(milliseconds(5000))) << "let into a shut gate";
}

using std::chrono::steady_clock;
using test::sleeperHabits;
using test::spinnerHabits;

// Threads that take the lock round after round, with these habits, all at once.
struct Contenders {
    const char* name;
    int spinners;
    int sleepers;
};

// A wake-up that is lost, or a sleeper that nobody wakes, costs it a whole slice. While the
// lock changes hands every microsecond or two, no caller waits anywhere near that long.
constexpr auto kWorstWaitWhileItChangesHands = SpinThenSleepLock::kSlice / 2;

// Every caller gets it within a fraction of a slice, none is ever inside with another, and
// every one finishes: when spinners and sleepers share it, when only sleepers do, and when
// a lone sleeper is left beside a spinner after three contended. One lock goes through the
// phases in turn, as a host's does, so that what one leaves behind meets the next.
TEST(SpinThenSleepLock, EveryCallerGetsItWithinAFractionOfASliceAndOneAtATime) {
    SpinThenSleepLock lock;
    constexpr int kRounds = 20000;
    const Contenders phases[] = {{"three spinners", 3, 0},
                                 {"a spinner and a lone sleeper", 1, 1},
                                 {"eight sleepers", 0, 8},
                                 {"two spinners and six sleepers", 2, 6},
                                 {"a spinner and a lone sleeper again", 1, 1}};
    for (const Contenders& phase : phases) {
        SCOPED_TRACE(phase.name);
        const int callers = phase.spinners + phase.sleepers;
        std::atomic<int> inside{0};
        std::atomic<int> ready{0};
        std::atomic<bool> together{false};
        std::vector<std::future<steady_clock::duration>> threads;
        for (int t = 0; t < callers; ++t) {
            const bool spins = t < phase.spinners;
            threads.push_back(std::async(std::launch::async, [&, spins] {
                WaitingHabits habits = spins ? spinnerHabits() : sleeperHabits();
                // All at once, so that they contend from the first round.
                ready.fetch_add(1);
                while (ready.load() < callers) std::this_thread::yield();
                steady_clock::duration worst{};
                for (int round = 0; round < kRounds && worst < kWorstWaitWhileItChangesHands;
                     ++round) {
                    const auto asked = steady_clock::now();
                    const LockedHere locked(lock, habits);
                    worst = std::max(worst, steady_clock::now() - asked);
                    if (!locked.held()) return steady_clock::duration::max();
                    if (inside.fetch_add(1) != 0) together = true;
                    inside.fetch_sub(1);
                }
                return worst;
            }));
        }
        for (std::future<steady_clock::duration>& thread : threads) {
            const steady_clock::duration worst = within(thread, "a caller's rounds");
            EXPECT_LT(worst, kWorstWaitWhileItChangesHands)
                << std::chrono::duration_cast<milliseconds>(worst).count() << " ms";
        }
        EXPECT_FALSE(together) << "two threads inside at once";
    }
}

// A slow disk: each holder keeps the lock for almost half a second, and the last of ten
// callers waits longer than the standstill that counts a holder as stuck. The lock changes
// hands all along, so nobody gives up.
TEST(SpinThenSleepLock, ACallerBehindSlowHoldersWaitsAsLongAsTheLockKeepsChangingHands) {
    SpinThenSleepLock lock;
    constexpr int kCallers = 10;
    constexpr milliseconds kHeld{400};
    static_assert(kHeld * (kCallers - 1) > SpinThenSleepLock::kLongestStandstill);
    std::vector<std::future<std::pair<bool, steady_clock::duration>>> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.push_back(std::async(std::launch::async, [&] {
            WaitingHabits habits = sleeperHabits();
            const auto asked = steady_clock::now();
            const LockedHere locked(lock, habits);
            const auto waited = steady_clock::now() - asked;
            if (locked.held()) std::this_thread::sleep_for(kHeld);
            return std::pair{locked.held(), waited};
        }));
    }
    steady_clock::duration longest{};
    for (auto& caller : callers) {
        const auto [took, waited] = within(caller, "a caller behind slow holders");
        EXPECT_TRUE(took) << "gave up after "
                          << std::chrono::duration_cast<milliseconds>(waited).count() << " ms";
        longest = std::max(longest, waited);
    }
    EXPECT_GT(longest, SpinThenSleepLock::kLongestStandstill) << "nobody waited that long";
    EXPECT_FALSE(lock.holderIsStuck());
}

// A holder that never lets go: a sleeper gives up after its three seconds, without the
// lock. The holder then counts as stuck: a later caller, and one that was asleep beside the
// first, give up at once instead of waiting three seconds of their own, until the holder
// lets go, after which the lock is taken as ever.
TEST(SpinThenSleepLock, ASleeperGivesUpOnAHolderThatNeverLetsGoAndLaterCallersAtOnce) {
    SpinThenSleepLock lock;
    WaitingHabits holder = sleeperHabits();
    ASSERT_TRUE(lock.lock(holder));
    const auto tryToTakeIt = [&] {
        WaitingHabits habits = sleeperHabits();
        const auto start = std::chrono::steady_clock::now();
        const bool taken = lock.lock(habits);
        if (taken) lock.unlock(habits);
        return std::pair{taken, std::chrono::steady_clock::now() - start};
    };
    auto first = std::async(std::launch::async, tryToTakeIt);
    std::this_thread::sleep_for(milliseconds(1000));
    auto beside = std::async(std::launch::async, tryToTakeIt);
    const auto [firstTook, firstWaited] = within(first, "the first waiter giving up");
    EXPECT_FALSE(firstTook) << "took a lock that was held";
    EXPECT_GE(firstWaited, milliseconds(2900));
    EXPECT_TRUE(lock.holderIsStuck());
    // Asleep for two seconds of its own when the first gave up: it gives up within a slice.
    const auto [besideTook, besideWaited] = within(beside, "the waiter beside it giving up");
    EXPECT_FALSE(besideTook);
    EXPECT_LT(besideWaited, milliseconds(2500));
    auto later = std::async(std::launch::async, tryToTakeIt);
    const auto [laterTook, laterWaited] = within(later, "a later caller giving up");
    EXPECT_FALSE(laterTook);
    EXPECT_LT(laterWaited, milliseconds(100));
    lock.unlock(holder);
    EXPECT_FALSE(lock.holderIsStuck());
    auto afterwards = std::async(std::launch::async, tryToTakeIt);
    EXPECT_TRUE(within(afterwards, "a caller after the holder let go").first);
}

}  // namespace
}  // namespace daridav
