// The descriptor that the log file's writes and the channel's sends use without a lock,
// driven at the moments that matter: a use on it while it is replaced or retired, and a
// number that the host took back behind our back. Each case holds its use across the
// change on one thread, or hands it over at a step the other thread waits for, so that
// none depends on timing.
#include "unix/shared_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "support/temp_dir.h"

namespace daridav::platform {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShortBound{20};
constexpr milliseconds kLongBound{10000};

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// True when fd is open on the file at path.
bool names(int fd, const std::string& path) {
    struct stat byNumber {};
    struct stat byPath {};
    return ::fstat(fd, &byNumber) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
           byNumber.st_dev == byPath.st_dev && byNumber.st_ino == byPath.st_ino;
}

class SharedDescriptorTest : public ::testing::Test {
  protected:
    OwnedDescriptor open(const std::string& name) {
        const int fd = ::open(dir_.path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        return OwnedDescriptor(fd);
    }
    std::string path(const std::string& name) const { return dir_.path(name); }

    SharedDescriptor shared_;

  private:
    test::TempDir dir_;
};

// The replaced descriptor comes back owned once no use is on it, and is closed only then;
// a use that outlasts the bound leaves it let go, open under the use for good.
TEST_F(SharedDescriptorTest, AReplacedNumberIsClosedOnlyOnceNoUseIsOnIt) {
    OwnedDescriptor first = open("first");
    const int firstNumber = first.get();
    (void)shared_.swapIn(std::move(first), kLongBound);

    {
        const SharedDescriptor::Use use(shared_);
        OwnedDescriptor replaced = shared_.swapIn(open("second"), kShortBound);
        EXPECT_EQ(replaced.get(), -1) << "a replaced number was handed back for closing "
                                         "while a use was still on it";
        EXPECT_TRUE(isOpen(firstNumber));
        EXPECT_EQ(use.get(), firstNumber);
        const SharedDescriptor::Use later(shared_);
        EXPECT_TRUE(names(later.get(), path("second"))) << "a use after the swap";
    }
    ::close(firstNumber);  // let go above: the test's own now

    // A use on another thread that ends within the bound is waited for, and the number it
    // held comes back owned.
    const int secondNumber = shared_.number();
    std::atomic<bool> using_{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        const SharedDescriptor::Use use(shared_);
        using_ = true;
        while (shared_.number() == secondNumber) std::this_thread::yield();
        EXPECT_TRUE(isOpen(use.get())) << "closed under a use";
        released = true;
    });
    while (!using_) std::this_thread::yield();
    OwnedDescriptor replaced = shared_.swapIn(open("third"), kLongBound);
    EXPECT_TRUE(released) << "the swap did not wait for the use on the number it replaced";
    EXPECT_EQ(replaced.get(), secondNumber) << "a use that ended in time left it let go";
    holder.join();
    replaced.close();
    EXPECT_FALSE(isOpen(secondNumber));
}

// A retire takes the number away at once, so that no later use gets it, and closes it once
// the uses on it have ended, or lets it go when one outlasts the bound.
TEST_F(SharedDescriptorTest, ARetiredNumberIsGoneForLaterUsesAndClosedOnlyOnceUnused) {
    (void)shared_.swapIn(open("log"), kLongBound);
    const int number = shared_.number();
    {
        const SharedDescriptor::Use use(shared_);
        shared_.retire(kShortBound);
        EXPECT_EQ(shared_.number(), -1);
        EXPECT_EQ(SharedDescriptor::Use(shared_).get(), -1) << "a use after the retire";
        EXPECT_TRUE(isOpen(number)) << "closed under a use";
    }
    ::close(number);  // let go above

    (void)shared_.swapIn(open("log"), kLongBound);
    const int unused = shared_.number();
    shared_.retire(kShortBound);
    EXPECT_FALSE(isOpen(unused)) << "a retired number that nobody used was left open";
}

// The host closed our number and got it again for a file of its own: it is the host's, and
// nothing of ours closes it, writes it over, or takes it for ours.
TEST_F(SharedDescriptorTest, ANumberTheHostTookBackIsNeverClosedNorReplacedInPlace) {
    struct Case {
        const char* what;
        void (*act)(SharedDescriptor&, OwnedDescriptor fresh);
    };
    const Case cases[] = {
        {"retire", [](SharedDescriptor& shared, OwnedDescriptor) { shared.retire(kShortBound); }},
        {"swap",
         [](SharedDescriptor& shared, OwnedDescriptor fresh) {
             shared.swapIn(std::move(fresh), kShortBound).close();
         }},
        {"replace in place",
         [](SharedDescriptor& shared, OwnedDescriptor fresh) {
             EXPECT_FALSE(shared.replaceInPlace(std::move(fresh)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedDescriptor shared;
        (void)shared.swapIn(open("ours"), kLongBound);
        const int number = shared.number();
        const int hosts = ::open(path("host's").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(hosts, 0);
        ASSERT_EQ(::dup2(hosts, number), number);  // over ours, as a host's dup2 does
        ::close(hosts);
        EXPECT_FALSE(shared.stillOurs());

        c.act(shared, open("fresh"));
        EXPECT_TRUE(names(number, path("host's"))) << "the host's file was closed or replaced";
        ::close(number);
    }
}

// The number stays, and names the fresh file from then on: a use that held it meets the old
// file or the new one under it, never a closed number. Fresh's own number is closed.
TEST_F(SharedDescriptorTest, AReplacementInPlaceKeepsTheNumberAndClosesTheFreshOnesOwn) {
    (void)shared_.swapIn(open("ended"), kLongBound);
    const int number = shared_.number();
    const SharedDescriptor::Use use(shared_);
    OwnedDescriptor fresh = open("fresh");
    const int freshNumber = fresh.get();
    ASSERT_TRUE(shared_.replaceInPlace(std::move(fresh)));
    EXPECT_EQ(shared_.number(), number);
    EXPECT_TRUE(names(use.get(), path("fresh")));
    EXPECT_TRUE(shared_.stillOurs()) << "the identity was not brought up to the fresh file";
    EXPECT_FALSE(isOpen(freshNumber));
}

// In the child of a fork, the uses that other threads had under way never end: forgotten,
// the number closes at once; this thread's own use is still waited for.
TEST_F(SharedDescriptorTest, AForksChildForgetsTheUsesOfThreadsThatAreNotThere) {
    (void)shared_.swapIn(open("log"), kLongBound);
    std::atomic<bool> using_{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        const SharedDescriptor::Use use(shared_);
        using_ = true;
        while (!done) std::this_thread::yield();
    });
    while (!using_) std::this_thread::yield();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int number = shared_.number();
        int failed = 0;
        {
            const SharedDescriptor::Use mine(shared_);
            shared_.forgetUsesBut(1);
            if (shared_.swapIn({}, kShortBound).get() != -1) failed |= 1;  // mine is on it
        }
        // The other thread's use, forgotten above, holds nothing up.
        (void)shared_.swapIn(OwnedDescriptor(::dup(number)), kLongBound);
        const int again = shared_.number();
        const auto started = std::chrono::steady_clock::now();
        shared_.retire(milliseconds(1500));
        if (isOpen(again)) failed |= 2;
        if (std::chrono::steady_clock::now() - started > milliseconds(1000)) failed |= 4;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    done = true;
    other.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "this thread's own use was not waited for";
    EXPECT_EQ(WEXITSTATUS(status) & 6, 0) << "a use of a thread that the child has not held "
                                             "the retire up";
}

}  // namespace
}  // namespace daridav::platform
