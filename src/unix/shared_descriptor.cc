#include "unix/shared_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "bounded_wait.h"

namespace daridav::platform {

OwnedDescriptor SharedDescriptor::swapIn(OwnedDescriptor next,
                                         std::chrono::nanoseconds bound) noexcept {
    OwnedDescriptor replaced(fd_.load(), identity());
    const OpenFileIdentity identity = next.identity();
    device_.store(identity.device);
    inode_.store(identity.inode);
    // One step: a use from here on gets the next number, never none in between.
    fd_.store(next.get());
    next.letGo();
    // Uses that began after the exchange count too: one thread at a time writes the log,
    // and a connection is replaced only while no send takes it.
    if (replaced.get() >= 0 && !waitUntil([this] { return users_.load() == 0; }, bound)) {
        replaced.letGo();
    }
    return replaced;
}

bool SharedDescriptor::replaceInPlace(OwnedDescriptor fresh) noexcept {
    const int fd = number();
    if (fd < 0 || fresh.get() < 0 || !stillOurs() || ::dup3(fresh.get(), fd, O_CLOEXEC) < 0) {
        return false;
    }
    const OpenFileIdentity identity = identityOf(fd);
    device_.store(identity.device);
    inode_.store(identity.inode);
    return true;
}

}  // namespace daridav::platform
