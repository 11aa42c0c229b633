#include "unix/record_write.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "bounded_wait.h"
#include "bounds.h"

namespace daridav::platform {
namespace {

using bounds::kRoomWait;
using bounds::kRoomWaitSlice;

// False once the wait has lasted its bound without room, when waiting is no longer wanted,
// or when the descriptor cannot be polled.
bool waitForRoom(int fd, TimeWhileRunning& waited, bool (*mayWaitForRoom)()) {
    for (;;) {
        const auto left = kRoomWait - waited.look();
        if (left <= std::chrono::nanoseconds::zero() || !mayWaitForRoom()) {
            return false;
        }
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<std::chrono::nanoseconds>(left, kRoomWaitSlice));
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, static_cast<int>(slice.count()));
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
    std::optional<TimeWhileRunning> waitedForRoom;  // from the first write that found none
    while (written < size) {
        const ssize_t wrote = ::write(fd, bytes + written, size - written);
        if (wrote > 0) {
            written += static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && errno == EAGAIN) {
            if (!waitedForRoom) {
                waitedForRoom.emplace(kRoomWaitSlice);
            }
            if (!waitForRoom(fd, *waitedForRoom, mayWaitForRoom)) {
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
