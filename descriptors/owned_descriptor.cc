/*
 * Tells whether a descriptor or path still leads to a remembered file by comparing device and
 * inode from a fresh stat, which decides whether an owner really closes its number.
 */
#include "owned_descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

namespace daridav::platform {

namespace {

OpenFileIdentity identityIn(const struct stat& status) noexcept {
    return {status.st_dev, status.st_ino, status.st_uid, true, S_ISREG(status.st_mode)};
}

// Two unknown identities never match, although their zeroed device and inode are equal.
bool sameFile(const OpenFileIdentity& one, const OpenFileIdentity& other) noexcept {
    return one.known && other.known && one.device == other.device && one.inode == other.inode;
}

}  // namespace

OpenFileIdentity identityOf(int fd) noexcept {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return {};
    }
    return identityIn(status);
}

bool stillNames(int fd, const OpenFileIdentity& identity) noexcept {
    return sameFile(identityOf(fd), identity);
}

bool pathNames(const std::string& path, const OpenFileIdentity& identity) noexcept {
    struct stat status {};
    // stat follows symbolic links, so a link to the file counts as naming it.
    return ::stat(path.c_str(), &status) == 0 && sameFile(identityIn(status), identity);
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
    // Without this check, moving onto itself would close the descriptor and leave -1.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        identity_ = other.identity_;
        other.letGo();
    }
    return *this;
}

void OwnedDescriptor::close() noexcept {
    if (fd_ >= 0 && stillOurs()) {
        ::close(fd_);
    }
    letGo();
}

}  // namespace daridav::platform
