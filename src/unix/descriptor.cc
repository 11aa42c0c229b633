#include "unix/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace daridav::platform {

namespace {

std::atomic<unsigned> madeSoFar{0};

}  // namespace

unsigned descriptorsMade() noexcept {
    return madeSoFar.load(std::memory_order_acquire);
}

int libraryDescriptor(int fd) noexcept {
    if (fd >= 0) {
        madeSoFar.fetch_add(1, std::memory_order_release);
    }
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    OwnedDescriptor(fd).close();
    errno = error;  // why the copy failed, for a caller that tries again later
    return moved;
}

}  // namespace daridav::platform
