// A Windows file opened in text mode stores each line feed as carriage return and line feed
// by itself, so a record goes to the file as the layout made it, in one _write.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform.h"
#include "win/text_mode_log_file.h"

namespace daridav::platform {
namespace {

// Opened as log4cpp's own FileAppender opens it, in the process's default translation mode,
// which is text; but not inheritable, so that a program the host starts with handle
// inheritance on does not hold the log open. Only the owner's write bit of mode means
// anything here: without it the file is read-only.
int openDescriptor(const std::string& path, unsigned mode) {
    const int permission = (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD;
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT, permission);
}

}  // namespace

TextModeLogFile::TextModeLogFile(const std::string& path, unsigned mode)
    : path_(path), mode_(mode), fd_(openDescriptor(path, mode)), openError_(fd_ < 0 ? errno : 0) {}

int TextModeLogFile::descriptor() const noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fd_;
}

// Here a record's bytes are always one part: the record itself.
void TextModeLogFile::writeRecord(const TextFileBytes& record, long long) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 && !retryFailedOpen()) {
        return;
    }
    (void)::_write(fd_, record.front().data(), static_cast<unsigned>(record.front().size()));
}

void TextModeLogFile::close() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

bool TextModeLogFile::reopen() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) {
        return true;
    }
    fd_ = openDescriptor(path_, mode_);
    openError_ = fd_ < 0 ? errno : 0;
    closed_ = fd_ < 0;
    return fd_ >= 0;
}

bool TextModeLogFile::retryFailedOpen() {
    if (closed_ || (openError_ != EMFILE && openError_ != ENFILE && openError_ != ENOMEM)) {
        return false;
    }
    fd_ = openDescriptor(path_, mode_);
    openError_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

// The file is open in text mode: the runtime puts in the carriage returns as it writes.
TextFileBytes::TextFileBytes(const std::string& record) : front_(record) {}

// Writes to a Windows file or pipe block until done, so there is no room to wait for.
std::unique_ptr<LogFile> openLogFile(const std::string& path, unsigned mode, bool (*)()) {
    return std::make_unique<TextModeLogFile>(path, mode);
}

}  // namespace daridav::platform
