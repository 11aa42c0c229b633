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
    ::close(fd);
    errno = error;  // why the copy failed, for a caller that tries again later
    return moved;
}

OpenFileIdentity identityOf(int fd) noexcept {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return {};
    }
    return {status.st_dev, status.st_ino, true};
}

bool stillNames(int fd, const OpenFileIdentity& identity) noexcept {
    const OpenFileIdentity now = identityOf(fd);
    return identity.known && now.known && now.device == identity.device &&
           now.inode == identity.inode;
}

}  // namespace daridav::platform
