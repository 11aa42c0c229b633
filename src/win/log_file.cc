#include "win/log_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace daridav::platform {

// Opened as log4cpp's own FileAppender opens it, in the process's default translation mode,
// which is text; but not inheritable, so that a program the host starts with handle
// inheritance on does not hold the log open. Only the owner's write bit of mode means
// anything here: without it the file is read-only.
int openLogFile(const std::string& fileName, bool append, unsigned mode) {
    const int permission = (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD;
    const int flags = _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT | (append ? 0 : _O_TRUNC);
    return ::_open(fileName.c_str(), flags, permission);
}

}  // namespace daridav::platform
