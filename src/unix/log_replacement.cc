#include "unix/log_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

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

// The most symlinks one walk follows, as the kernel's own lookup allows.
constexpr int kMostLinks = 40;

bool isTrusted(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Whether only root and the host's effective user can put something else under a name in
// this folder: they own it and nobody else may write in it, or it is sticky (as /tmp is)
// and the name's present owner is one of them, whom nobody else may unlink.
bool onlyTrustedMayReplaceIn(const struct stat& folder, uid_t entryOwner) {
    if (!isTrusted(folder.st_uid)) return false;
    if ((folder.st_mode & 022) == 0) return true;
    return (folder.st_mode & S_ISVTX) != 0 && isTrusted(entryOwner);
}

void pushComponentsInFront(std::deque<std::string>& components, const std::string& path) {
    std::deque<std::string> front;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) front.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    components.insert(components.begin(), front.begin(), front.end());
}

struct ReachedFolder {
    OwnedDescriptor folder;
    // The file's name in it: the place's own, or the last name of where a symlink there led.
    std::string name;
    // Whether anybody but root and the host's effective user could have put a folder of
    // their own in the way, or may write in the folder itself.
    bool othersMayChangeIt = false;
};

int openFolderDescriptor(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The place's folder reached one name at a time from the root (or the working directory,
// for a path that stayed relative), each opened without following a symlink; a symlink, on
// the way or at the place itself, is followed only where nobody but root and the host's
// effective user could have put it there, and otherwise refused with ENOLINK on the way, or
// left at the place for the file's own checks. Never a descriptor of the host's: it lives
// only for this call, and an O_PATH one can neither be written nor read should the host's
// stray write or read meet it.
bool reachPlace(const LogPlace& place, ReachedFolder& reached) {
    reached.folder =
        OwnedDescriptor(openFolderDescriptor(AT_FDCWD, place.folder[0] == '/' ? "/" : "."));
    if (reached.folder.get() < 0) return false;
    std::deque<std::string> components{place.name};
    pushComponentsInFront(components, place.folder);
    int linksFollowed = 0;
    while (!components.empty()) {
        const std::string name = components.front();
        components.pop_front();
        const bool last = components.empty();
        if (name == "." && !last) continue;
        struct stat folder {};
        struct stat entry {};
        if (::fstat(reached.folder.get(), &folder) != 0) return false;
        if (::fstatat(reached.folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) return false;
            entry = {};  // nothing at the place yet: the open makes it
        }
        // ".." is the kernel's own, never a name anybody put there.
        const bool trusted = name == ".." || onlyTrustedMayReplaceIn(folder, entry.st_uid);
        if (S_ISLNK(entry.st_mode) && (trusted || !last)) {
            if (!trusted || ++linksFollowed > kMostLinks) {
                errno = trusted ? ELOOP : ENOLINK;
                return false;
            }
            char target[PATH_MAX];
            const ssize_t length =
                ::readlinkat(reached.folder.get(), name.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<size_t>(length) == sizeof target) {
                if (length >= 0) errno = ENAMETOOLONG;
                return false;
            }
            const std::string link(target, static_cast<size_t>(length));
            if (link[0] == '/') {
                reached.folder = OwnedDescriptor(openFolderDescriptor(AT_FDCWD, "/"));
                if (reached.folder.get() < 0) return false;
            }
            // Where the link leads, its last name is the file's: a folder's link leaves the
            // place's name after it.
            pushComponentsInFront(components, link);
            continue;
        }
        if (last) {
            reached.name = name;
            break;
        }
        reached.othersMayChangeIt = reached.othersMayChangeIt || !trusted;
        // Replaced by a symlink since it was looked at, it is refused here: O_NOFOLLOW.
        reached.folder = OwnedDescriptor(openFolderDescriptor(reached.folder.get(), name.c_str()));
        if (reached.folder.get() < 0) return false;
    }
    struct stat folder {};
    if (::fstat(reached.folder.get(), &folder) != 0) return false;
    reached.othersMayChangeIt =
        reached.othersMayChangeIt || !isTrusted(folder.st_uid) || (folder.st_mode & 022) != 0;
    return true;
}

// Why the file at the place is not one to write the host's records into, or 0. Where
// others may change the folder, only what a rotation leaves there is taken: a file with no
// other name, and with no data but what was written since the rotation (by another process
// of the host's that logs to the same path, which made it then), never somebody's file that
// held data before and was moved in.
int refusal(const struct stat& file, uid_t replacedOwner, bool othersMayChangeFolder,
            bool bornSinceTheRotation) {
    if (!S_ISREG(file.st_mode)) {
        return S_ISLNK(file.st_mode) ? ELOOP : EINVAL;
    }
    if (file.st_uid != ::geteuid() && file.st_uid != replacedOwner) {
        return EPERM;
    }
    if (othersMayChangeFolder && file.st_nlink > 1) {
        return EMLINK;
    }
    if (othersMayChangeFolder && file.st_size > 0 && !bornSinceTheRotation) {
        return EEXIST;
    }
    return 0;
}

// Whether the file was made after that moment, where its file system keeps the time.
bool bornAfter(int fd, const timespec& moment) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &status) != 0 ||
        (status.stx_mask & STATX_BTIME) == 0) {
        return false;
    }
    const statx_timestamp& born = status.stx_btime;
    return born.tv_sec > moment.tv_sec ||
           (born.tv_sec == moment.tv_sec && born.tv_nsec > moment.tv_nsec);
}

int refuseWith(int error) {
    errno = error;
    return -1;
}

}  // namespace

int openReplacement(const LogPlace& place, int flags, mode_t mode, uid_t replacedOwner,
                    const timespec& lastSeenAtThePlace) noexcept {
    ReachedFolder reached;
    try {
        if (!reachPlace(place, reached)) return -1;
    } catch (...) {
        return refuseWith(ENOMEM);  // no memory for the walk's names: tried at the next check
    }
    const int folder = reached.folder.get();
    const char* name = reached.name.c_str();
    const bool othersMayChange = reached.othersMayChangeIt;
    struct stat status {};
    int why = 0;
    int fd = -1;
    // Looked at before it is opened, so that a FIFO with a reader or a device never sees an
    // open of ours; looked at again once open, for what replaced it meanwhile.
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // Its data, if any, is weighed once it is open: only then is it the file we have.
        why = refusal(status, replacedOwner, othersMayChange, true);
    } else if (errno != ENOENT) {
        why = errno;
    }
    if (why == 0) {
        do {
            fd = ::openat(folder, name, flags | O_NOFOLLOW, mode);
        } while (fd < 0 && errno == EINTR);
        why = fd < 0 ? errno : 0;
    }
    if (fd >= 0 &&
        (::fstat(fd, &status) != 0 || (why = refusal(status, replacedOwner, othersMayChange,
                                                     bornAfter(fd, lastSeenAtThePlace))) != 0)) {
        OwnedDescriptor(fd).close();
        fd = -1;
    }
    return fd < 0 ? refuseWith(why != 0 ? why : EINVAL) : libraryDescriptor(fd);
}

}  // namespace daridav::platform
