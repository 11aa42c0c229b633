#include "unix/log_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "unix/descriptor.h"

namespace daridav::platform {

LogPlace placeOf(const std::string& path) {
    std::string absolute = path;
    if (!path.empty() && path[0] != '/') {
        char directory[PATH_MAX];
        // Without a working directory (it was removed) the path stays relative: the
        // re-open then looks where the host's own relative opens would.
        if (::getcwd(directory, sizeof directory) != nullptr) {
            absolute = std::string(directory) + "/" + path;
        }
    }
    const size_t slash = absolute.rfind('/');
    if (slash == std::string::npos) {
        return {".", absolute};
    }
    return {slash == 0 ? "/" : absolute.substr(0, slash), absolute.substr(slash + 1)};
}

namespace {

// Why the file at the place is not one to write the host's records into, or 0.
int refusal(const struct stat& file, uid_t replacedOwner, bool othersMayWriteInFolder) {
    if (!S_ISREG(file.st_mode)) {
        return S_ISLNK(file.st_mode) ? ELOOP : EINVAL;
    }
    if (file.st_uid != ::geteuid() && file.st_uid != replacedOwner) {
        return EPERM;
    }
    // Another name of somebody else's file, made by whoever else may write in the folder.
    if (othersMayWriteInFolder && file.st_nlink > 1) {
        return EMLINK;
    }
    return 0;
}

int refuseWith(int error) {
    errno = error;
    return -1;
}

}  // namespace

int openReplacement(const LogPlace& place, int flags, mode_t mode, uid_t replacedOwner) noexcept {
    // Never a descriptor of the host's: it lives only for this call, and an O_PATH one can
    // neither be written nor read should the host's stray write or read meet it.
    const OwnedDescriptor folder(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return -1;
    }
    struct stat status {};
    int why = 0;
    int fd = -1;
    if (::fstat(folder.get(), &status) != 0) {
        why = errno;
    } else {
        const bool othersMayWrite = status.st_uid != ::geteuid() || (status.st_mode & 022) != 0;
        // Looked at before it is opened, so that a FIFO with a reader or a device never sees
        // an open of ours; looked at again once open, for what replaced it meanwhile.
        if (::fstatat(folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            why = refusal(status, replacedOwner, othersMayWrite);
        } else if (errno != ENOENT) {
            why = errno;
        }
        if (why == 0) {
            do {
                fd = ::openat(folder.get(), place.name.c_str(), flags | O_NOFOLLOW, mode);
            } while (fd < 0 && errno == EINTR);
            why = fd < 0 ? errno : 0;
        }
        if (fd >= 0 && (::fstat(fd, &status) != 0 ||
                        (why = refusal(status, replacedOwner, othersMayWrite)) != 0)) {
            OwnedDescriptor(fd).close();
            fd = -1;
        }
    }
    return fd < 0 ? refuseWith(why != 0 ? why : EINVAL) : libraryDescriptor(fd);
}

}  // namespace daridav::platform
