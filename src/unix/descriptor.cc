#include "unix/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace daridav::platform {

int aboveStandardStreams(int fd) noexcept {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;  // why the copy failed, for a caller that tries again later
    return moved;
}

}  // namespace daridav::platform
