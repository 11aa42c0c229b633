#include "debugview_writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debugview_json.h"

namespace daridav::debugview {

StandardOutputWriter::StandardOutputWriter(const Options& options, bool colour)
    : options_(options), colour_(colour) {
    waiting_.setDescriptor(STDOUT_FILENO);
}

void StandardOutputWriter::write(const Entry& entry) {
    if (writeError_ != 0) return;
    if (options_.json) {
        line_ = jsonEntry(entry);
    } else {
        line_.clear();
        appendEntry(line_, entry, options_.time, colour_, options_.system);
    }
    waiting_.append(line_);
    if (waiting_.bytesWaiting() >= kBuffer) flush();
}

void StandardOutputWriter::flush() {
    if (writeError_ == 0 && waiting_.flush() == OutputBuffer::Flushed::kFailed) {
        writeError_ = waiting_.error();
    }
}

CopyWriter::~CopyWriter() {
    flush();
}

bool CopyWriter::open(std::string& failure) {
    // The system listener's copy holds every user's texts: only root may read it. The
    // user's own copy follows the user's umask, as any file of theirs does.
    const mode_t mode = options_.system ? 0600 : 0666;
    const int fd = ::open(options_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) {
        failure = "cannot open " + options_.output + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (options_.system && ::fstat(fd, &status) == 0 && (status.st_mode & 044) != 0) {
        // An administrator's own file, or one that logrotate made: theirs to change, and
        // said, since the texts of every user now go into it.
        std::fprintf(stderr,
                     "daridav-debugview: %s may be read by others than its owner (mode %04o), "
                     "and every user's texts go into it\n",
                     options_.output.c_str(), static_cast<unsigned>(status.st_mode & 07777));
    }
    // What was shown before the rotation goes into the copy it belongs to.
    flush();
    fd_ = platform::OwnedDescriptor(fd);
    waiting_.setDescriptor(fd);
    return true;
}

void CopyWriter::write(const Entry& entry) {
    // The copy is read later, maybe on another day: its entries carry the date.
    line_.clear();
    if (options_.json) {
        line_ = jsonEntry(entry);
    } else {
        appendEntry(line_, entry, TimeFormat::kIso, false, options_.system);
    }
    waiting_.append(line_);
    // Written as standard output is, a buffer at a time and whenever nothing is queued: a
    // write for each entry would cost the listener more than taking the text in.
    if (waiting_.bytesWaiting() >= kBuffer) flush();
}

void CopyWriter::flush() {
    if (fd_.get() < 0 || waiting_.flush() != OutputBuffer::Flushed::kFailed) return;
    // A failed write to the copy is not worth stopping the view for: what it held is let
    // go, counted, and said at the end.
    entriesLost_ += waiting_.discard();
    lossError_ = waiting_.error();
}

bool SystemLogWriter::open(std::string& failure) {
    return !options_.syslog || syslog_.open(failure);
}

void SystemLogWriter::write(const Entry& entry) {
    const auto now = std::chrono::steady_clock::now();
    if (undelivered_ > 0 && now < retryAt_) {
        ++undelivered_;
        return;
    }
    if (undelivered_ > 0) {
        Entry missed = entry;
        missed.dropped = 0;
        missed.malformed = 0;
        missed.text = "daridav-debugview: " + std::to_string(undelivered_) +
                      (undelivered_ == 1 ? " entry" : " entries") +
                      " could not be delivered while the system's log was unreachable";
        missed.program = "daridav-debugview";
        missed.sender = -1;
        if (!sendEverywhere(missed)) {
            ++undelivered_;
            retryAt_ = now + (retryPause_ = std::min(retryPause_ * 2, kLongestRetryPause));
            return;
        }
        undelivered_ = 0;
    }
    if (sendEverywhere(entry)) return;
    if (!toldOfRefusal_) {
        std::fprintf(stderr,
                     "daridav-debugview: %s refuses entries: %s; trying again, and counting "
                     "what it misses\n",
                     refusedBy_.c_str(), std::strerror(errno));
        toldOfRefusal_ = true;
    }
    undelivered_ = 1;
    retryPause_ = kFirstRetryPause;
    retryAt_ = now + retryPause_;
}

bool SystemLogWriter::sendEverywhere(const Entry& entry) {
    if (options_.journal && !journal_.send(entry)) {
        refusedBy_ = std::string("the journal's socket ") + JournalSocket::kPath;
        return false;
    }
    if (options_.syslog && !syslog_.send(entry)) {
        refusedBy_ = std::string("the syslog socket ") + SyslogSocket::kPath;
        return false;
    }
    return true;
}

}  // namespace daridav::debugview
