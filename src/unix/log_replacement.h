// Opening the file that took the log's place at its path, after logrotate renamed or
// deleted it. The first open is the host's choice, and follows the path as any open does;
// this one is the library's own act, in a folder that another user may write in, so it
// takes only what the host could have made there itself.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>

namespace daridav::platform {

// The log's folder and its name in it, fixed when the log is first opened: a host that
// changes its working directory later does not move its log.
struct LogPlace {
    std::string folder;
    std::string name;
};

LogPlace placeOf(const std::string& path);

// The regular file now at the place, made there when nothing is. The folder is reached
// without following a symlink that anybody but root and the effective user could have put
// on its way (ENOLINK); a symlink at the place itself is followed where only they could have
// put it there, as the host's own choice of path may be, and refused otherwise. The file is
// owned by the effective user or by replacedOwner (the owner of the file it replaces), and,
// where anybody else could change the folder or any folder on its way, has one link and
// holds no data but what was written since lastSeenAtThePlace, the last time the log was
// seen there: it was made after the rotation (by another process logging to the same path),
// never moved in holding somebody's data. Opened with flags and mode; the descriptor, or -1
// with errno saying why: a symlink, FIFO, socket, device or folder at the place, a file of
// another owner, a hard link or a file with older data are refused with ELOOP, EINVAL,
// EPERM, EMLINK or EEXIST.
int openReplacement(const LogPlace& place, int flags, mode_t mode, uid_t replacedOwner,
                    const timespec& lastSeenAtThePlace) noexcept;

}  // namespace daridav::platform
