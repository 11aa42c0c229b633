// The log file on Windows. In a header of its own for the Wine tests, which look at its
// handle's flags.
#pragma once

#include <mutex>
#include <string>

#include "platform.h"

namespace daridav::platform {

class TextModeLogFile final : public LogFile {
  public:
    TextModeLogFile(const std::string& path, unsigned mode);
    ~TextModeLogFile() override { close(); }

    // The descriptor that records go to now, or negative while the file is not open.
    int descriptor() const noexcept;
    // One unbuffered write per record, so that a record logged before a crash is on disk.
    // A failed or short write loses the record; the host has no way to hear of it. A file
    // held open cannot be renamed or deleted away here, so the second needs no check.
    void writeRecord(const TextFileBytes& record, long long recordSecond) override;
    void close() noexcept override;
    // A file held open cannot be renamed away on Windows, so there is never a new file to
    // pick up; only a file that was closed is opened again.
    bool reopen() override;

  private:
    // Under mutex_. Only a want of descriptors, the process's or the system's, or of memory
    // may pass, as on Linux; a missing folder or permission stays.
    bool retryFailedOpen();

    const std::string path_;
    const unsigned mode_;
    // log4cpp's closeAll and reopenAll come from any thread of the host's, beside the write
    // under the category's lock: they take turns here, so that no descriptor is closed, or
    // its number given to another file, under a write.
    mutable std::mutex mutex_;
    int fd_;
    int openError_;  // read first, before anything else can change errno
    bool closed_ = false;
};

}  // namespace daridav::platform
