#include "unix/record_write.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace daridav::platform {
namespace {

// How long one record may wait for room in a pipe or device whose reader lags: long enough
// for a reader that is only slow, short enough that a reader that has stopped reading
// costs the host a lost record instead of a hang.
constexpr int64_t kRoomWaitMilliseconds = 1000;

int64_t monotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// How often a wait for room asks whether it may go on waiting.
constexpr int64_t kRoomWaitSliceMilliseconds = 10;

// False once the deadline has passed without room, when waiting is no longer wanted, or
// when the descriptor cannot be polled.
bool waitForRoom(int fd, int64_t giveUpAt, bool (*mayWaitForRoom)()) {
    for (;;) {
        const int64_t left = giveUpAt - monotonicMilliseconds();
        if (left <= 0 || !mayWaitForRoom()) {
            return false;
        }
        pollfd room{fd, POLLOUT, 0};
        const int ready =
            ::poll(&room, 1, static_cast<int>(std::min(left, kRoomWaitSliceMilliseconds)));
        if (ready > 0) {
            return true;  // room, or an error that the next write reports
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The errno of the write that refused the rest, if one did, is left in refusal.
size_t writeFully(int fd, const char* bytes, size_t size, bool (*mayWaitForRoom)(), int* refusal) {
    size_t written = 0;
    int64_t giveUpAt = -1;
    while (written < size) {
        const ssize_t wrote = ::write(fd, bytes + written, size - written);
        if (wrote > 0) {
            written += static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && errno == EAGAIN) {
            if (giveUpAt < 0) {
                giveUpAt = monotonicMilliseconds() + kRoomWaitMilliseconds;
            }
            if (!waitForRoom(fd, giveUpAt, mayWaitForRoom)) {
                break;
            }
        } else {
            *refusal = errno;  // full disk, size limit reached, reader gone: the rest is lost
            break;
        }
    }
    return written;
}

// SIGPIPE and SIGXFSZ are blocked for the write; the one that the write itself raised is
// then taken back, so it never reaches the host. One that was pending for the host already
// stays pending, and is delivered as the mask is restored.
size_t writeShieldedFromSignals(int fd, const char* bytes, size_t size, bool (*mayWaitForRoom)(),
                                int& refusal) {
    sigset_t writeSignals;
    sigemptyset(&writeSignals);
    sigaddset(&writeSignals, SIGPIPE);
    sigaddset(&writeSignals, SIGXFSZ);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &writeSignals, &previousMask);
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    ::sigpending(&pendingBefore);

    const size_t written = writeFully(fd, bytes, size, mayWaitForRoom, &refusal);

    const int raised = refusal == EPIPE ? SIGPIPE : refusal == EFBIG ? SIGXFSZ : 0;
    if (raised != 0 && !sigismember(&pendingBefore, raised)) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, raised);
        const timespec noWait{0, 0};
        ::sigtimedwait(&only, nullptr, &noWait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return written;
}

}  // namespace

bool writesMayRaiseSignals(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return true;
    }
    // The limit is read once here: a host that lowers it later, while the log is open,
    // takes SIGXFSZ on itself.
    rlimit fileSize{};
    return ::getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY;
}

size_t writeRecordBytes(int fd, const char* bytes, size_t size, bool mayRaiseSignals,
                        bool (*mayWaitForRoom)(), int& refusal) noexcept {
    refusal = 0;
    if (!mayRaiseSignals) {
        return writeFully(fd, bytes, size, mayWaitForRoom, &refusal);
    }
    return writeShieldedFromSignals(fd, bytes, size, mayWaitForRoom, refusal);
}

}  // namespace daridav::platform
