// The log file on Linux: one unbuffered write per record, kept going to the file at the
// log's path whatever the host or logrotate do to the descriptor or the path.
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "bounded_wait.h"
#include "bounds.h"
#include "platform.h"
#include "thread_annotations.h"
#include "unix/descriptor.h"
#include "unix/log_replacement.h"
#include "unix/record_write.h"
#include "unix/shared_descriptor.h"

namespace daridav::platform {
namespace {

// Close-on-exec from the open on, so that no program the host starts, from any thread,
// inherits a descriptor that writes into its log. Non-blocking, so that opening a FIFO
// that nobody reads fails at once instead of hanging the host; writes that find no room
// wait a bounded time instead. A terminal at the path does not become the host's, and the
// log never takes the place of a standard stream that the host closed.
struct OpenedLogFile {
    OwnedDescriptor file;
    int error;  // why it is not open, or 0
};

// The line end of a text file, as every record's is made.
constexpr std::string_view kLineEnd = "\r\n";

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

OpenedLogFile openDescriptor(const std::string& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), kOpenFlags, mode);
    } while (fd < 0 && errno == EINTR);
    fd = libraryDescriptor(fd);
    const int error = fd < 0 ? errno : 0;
    return {OwnedDescriptor(fd), error};
}

// An open refused for want of a descriptor or of memory may succeed a moment later; a
// missing folder, a missing permission or a FIFO without a reader stay as they are.
bool mayOpenLater(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

class PathFollowingLogFile final : public LogFile {
  public:
    PathFollowingLogFile(const std::string& path, mode_t mode, bool (*mayWaitForRoom)())
        : path_(path), place_(placeOf(path)), mode_(mode), mayWaitForRoom_(mayWaitForRoom) {
        const MutexLocked lock(mutex_);
        (void)useOpened(openDescriptor(path_, mode_));  // a failed open is tried again later
    }
    ~PathFollowingLogFile() override { close(); }

    void writeRecord(const TextFileBytes& bytes, long long recordSecond) override {
        // Our calls come one at a time, behind our lock; but a host that attached our
        // appender to a category of its own calls it under that category's lock alone.
        const MutexLocked writing(writing_);
        // Once a second, so that a rotated log or a number the host took from us stops
        // getting our records soon, and whenever the library made a descriptor, which may
        // have got our number.
        const unsigned descriptorsMadeNow = descriptorsMade();
        if (recordSecond != checkedSecond_ || descriptorsMadeNow != checkedDescriptorsMade_) {
            checkedSecond_ = recordSecond;
            checkedDescriptorsMade_ = descriptorsMadeNow;
            followTheLog();
        }
        if (file_.number() < 0 && !retryFailedOpen()) {
            return;  // not open: records are dropped
        }
        // A record cut short by the last write into this same file gets a line end first, so
        // that this one starts on a line of its own; a file that took the log's place since
        // starts clean.
        const unsigned file = filesOpened_.load(std::memory_order_relaxed);
        const size_t lineEndFirst = cutInFile_ == file ? kLineEnd.size() : 0;
        const std::string_view record = inOnePiece(bytes, lineEndFirst != 0);
        cutInFile_ = writeLeavesCut(record.data(), record.size(), lineEndFirst) ? file : kNoFile;
        if (recordBufferSize_ > kLargestBufferKept) {
            recordBuffer_.reset();
            recordBufferSize_ = 0;
        }
    }

    void close() noexcept override {
        const MutexLocked lock(mutex_);
        closed_ = true;
        file_.retire(bounds::kWritesEnd);
    }

    bool reopen() override {
        OpenedLogFile opened = openDescriptor(path_, mode_);
        if (opened.file.get() < 0) {
            return false;
        }
        const MutexLocked lock(mutex_);
        replaceWith(std::move(opened));
        closed_ = false;
        return true;
    }

  private:
    // One unbuffered write per record, so a record logged before a crash is on disk. A
    // record that does not get through whole is lost, and the host has no way to hear it.
    // True when it was cut short: the next record then needs a line end first. A write
    // that got out only the line end put before the record leaves nothing cut.
    bool writeLeavesCut(const char* bytes, size_t length, size_t lineEndFirst)
        DARIDAV_REQUIRES(writing_) {
        int refusal = 0;
        size_t written = writeOnce(bytes, length, refusal);
        if (written == 0 && refusal == EBADF) {
            // The host closed our number: the log is opened again, and takes this record.
            followTheLog();
            written = writeOnce(bytes, length, refusal);
        }
        return written != length && written != lineEndFirst;
    }

    size_t writeOnce(const char* bytes, size_t length, int& refusal) noexcept {
        const SharedDescriptor::Use file(file_);
        return file.get() < 0 ? 0
                              : writeRecordBytes(file.get(), bytes, length,
                                                 mayRaiseSignals_.load(std::memory_order_relaxed),
                                                 mayWaitForRoom_, refusal);
    }

    // The record's bytes in one piece, for one write: where they are, when they are in one
    // part already; otherwise put together in a buffer that the file keeps from one record
    // to the next. The kernel takes one buffer faster than two parts in a writev, and the
    // copy costs less than an allocation of its own for each record.
    std::string_view inOnePiece(const TextFileBytes& bytes, bool lineEndFirst)
        DARIDAV_REQUIRES(writing_) {
        if (!lineEndFirst && bytes.back().empty()) return bytes.front();
        const std::string_view first = lineEndFirst ? kLineEnd : std::string_view();
        const size_t size = first.size() + bytes.front().size() + bytes.back().size();
        if (size > recordBufferSize_) {
            const size_t grown = std::max(size, 2 * recordBufferSize_);
            recordBuffer_.reset(new char[grown]);
            recordBufferSize_ = grown;
        }
        char* end = recordBuffer_.get();
        for (const std::string_view part : {first, bytes.front(), bytes.back()}) {
            end = std::copy(part.begin(), part.end(), end);
        }
        return {recordBuffer_.get(), size};
    }

    // After an open that failed for a reason that can pass, tries once more. True when the
    // file is open now.
    bool retryFailedOpen() {
        const MutexLocked lock(mutex_);
        if (file_.number() >= 0) {
            return true;
        }
        if (closed_ || !mayOpenLater(openError_)) {
            return false;
        }
        (void)useOpened(openDescriptor(path_, mode_));
        return file_.number() >= 0;
    }

    // Keeps the records going to the file at the log's path. Where our number no longer
    // names the file we opened there (the host closed it, and maybe opened something of its
    // own that got it, or dup2ed over it), it is the host's now: we let it go without
    // closing it, and open the path again. Where our file is no longer the one at the path
    // (logrotate renamed or deleted it, and maybe made a new one there), the file at the
    // path, made anew if it is missing, takes its place, if it is one the host could have
    // made there itself. Only a regular file is rotated: a path such as /proc/self/fd/N may
    // come to name anything.
    void followTheLog() {
        const MutexLocked lock(mutex_);
        if (file_.number() < 0) {
            // Our number was let go and the path held nothing to take: looked at again.
            if (!closed_ && identity_.known) {
                (void)useOpened(openTheSameOrAReplacement());
            }
            return;
        }
        if (!file_.stillOurs()) {
            file_.letGo();
            (void)useOpened(openTheSameOrAReplacement());
            return;
        }
        if (!identity_.regularFile) {
            return;
        }
        if (pathNames(path_, identity_)) {
            noteSeenAtThePath();
            return;
        }
        OpenedLogFile opened = openAReplacement();
        if (opened.file.get() >= 0) {
            replaceWith(std::move(opened));
        } else {
            // Records go on where they went, rather than nowhere, until the path opens.
            tellOfOpen(opened, true);
        }
    }

    // Under mutex_. The file we had, still at the path, is opened as the first open did, the
    // way the host chose; anything else only as a replacement.
    OpenedLogFile openTheSameOrAReplacement() DARIDAV_REQUIRES(mutex_) {
        if (pathNames(path_, identity_)) {
            OpenedLogFile opened = openDescriptor(path_, mode_);
            if (opened.file.get() < 0 || stillNames(opened.file.get(), identity_)) {
                return opened;
            }
            // Replaced in the meantime: closed as it goes.
        }
        return openAReplacement();
    }

    // Under mutex_. A file at the path made after this moment was made after the rotation.
    void noteSeenAtThePath() DARIDAV_REQUIRES(mutex_) {
        (void)::clock_gettime(CLOCK_REALTIME, &seenAtThePath_);  // fails only for a bad clock
    }

    OpenedLogFile openAReplacement() const DARIDAV_REQUIRES(mutex_) {
        const int fd = openReplacement(place_, kOpenFlags, mode_, identity_.owner, seenAtThePath_);
        const int error = fd < 0 ? errno : 0;
        return {OwnedDescriptor(fd), error};
    }

    // Under mutex_. The opened file takes the old one's place before the old one is closed,
    // so a record being written meanwhile goes to one file or the other, never to a closed
    // or reused descriptor.
    void replaceWith(OpenedLogFile opened) DARIDAV_REQUIRES(mutex_) {
        useOpened(std::move(opened)).close();
    }

    // Under mutex_. Whoever listens on the debug channel hears once that the log cannot be
    // opened, and why, and once that it is open again: the host is told nothing, and its
    // own streams are its own.
    void tellOfOpen(const OpenedLogFile& opened, bool followsARotation) DARIDAV_REQUIRES(mutex_) {
        const bool failed = opened.file.get() < 0;
        if (failed == toldOfFailure_) {
            return;
        }
        toldOfFailure_ = failed;
        const std::string log = "\"" + path_ + "\"";
        std::string text;
        if (!failed) {
            text = "daridav: the log " + log + " is open again";
        } else if (followsARotation) {
            text = "daridav: the file now at the log's path " + log +
                   " is not followed: " + whyNotFollowed(opened.error) +
                   "; records go on into the file that was there";
        } else {
            text = "daridav: cannot open the log " + log + ": " + strerrordesc_np(opened.error) +
                   "; its records are lost until it opens";
        }
        outputDebugString(text.c_str(), wallClockNow());
    }

    static const char* whyNotFollowed(int error) {
        switch (error) {
            case ELOOP:
                return "it is a symlink";
            case EINVAL:
                return "it is no regular file";
            case EPERM:
                return "it belongs to another user";
            case EMLINK:
                return "it has other names, in a folder that others may write in";
            case EEXIST:
                return "it holds data already, in a folder that others may change";
            case ENOLINK:
                return "a folder on its way is a symlink that another user may change";
            default:
                return strerrordesc_np(error);
        }
    }

    // Under mutex_. An open that failed leaves the file as it was, and says why for
    // retryFailedOpen. Returns the descriptor that the opened one took the place of, once no
    // write is on it any more; let go instead when a write stayed on it so long that it
    // must never be closed.
    OwnedDescriptor useOpened(OpenedLogFile opened) DARIDAV_REQUIRES(mutex_) {
        tellOfOpen(opened, false);
        if (opened.file.get() < 0) {
            openError_ = opened.error;
            return {};
        }
        openError_ = 0;
        identity_ = opened.file.identity();
        noteSeenAtThePath();
        filesOpened_.fetch_add(1, std::memory_order_relaxed);
        mayRaiseSignals_.store(writesMayRaiseSignals(opened.file.get()), std::memory_order_relaxed);
        return file_.swapIn(std::move(opened.file), bounds::kWritesEnd);
    }

    const std::string path_;
    const LogPlace place_;
    const mode_t mode_;
    bool (*const mayWaitForRoom_)();
    // The descriptor that records are written to: written on without a lock, opened,
    // replaced and closed under mutex_.
    SharedDescriptor file_;
    std::atomic<bool> mayRaiseSignals_{false};
    std::atomic<unsigned> filesOpened_{0};  // counted as each takes the log's place
    // Records take turns here, taken before mutex_ (inside writeRecord, when it follows
    // the log) and never after it.
    Mutex writing_ DARIDAV_ACQUIRED_BEFORE(mutex_);
    long long checkedSecond_ DARIDAV_GUARDED_BY(writing_) = -1;
    unsigned checkedDescriptorsMade_ DARIDAV_GUARDED_BY(writing_) = 0;
    // Which of the files opened so far the last record was cut short in, if it was.
    static constexpr unsigned kNoFile = ~0u;
    unsigned cutInFile_ DARIDAV_GUARDED_BY(writing_) = kNoFile;
    // Where a record's parts are put together; a record of a host's layout may be large,
    // and a buffer grown beyond this for it is not kept.
    static constexpr size_t kLargestBufferKept = 64 * 1024;
    std::unique_ptr<char[]> recordBuffer_ DARIDAV_GUARDED_BY(writing_);
    size_t recordBufferSize_ DARIDAV_GUARDED_BY(writing_) = 0;
    // Opening, closing and replacing the descriptor take turns here; the writes on it do
    // not, counted as its uses instead, so that a close never waits behind a stuck write.
    Mutex mutex_;
    // Of the file last opened as the log: known still after its number was let go.
    OpenFileIdentity identity_ DARIDAV_GUARDED_BY(mutex_);
    // When the path last named that file: as it was opened, or at a check since.
    timespec seenAtThePath_ DARIDAV_GUARDED_BY(mutex_){};
    int openError_ DARIDAV_GUARDED_BY(mutex_) = 0;    // why the log file is not open, or 0
    bool closed_ DARIDAV_GUARDED_BY(mutex_) = false;  // by close(), until reopen()
    // The channel heard that it cannot be opened.
    bool toldOfFailure_ DARIDAV_GUARDED_BY(mutex_) = false;
};

}  // namespace

// Linux files have no text mode: the carriage return that a Windows text-mode file adds
// before each line feed is put in here.
TextFileBytes::TextFileBytes(const std::string& record) {
    // Our records hold one line feed, at their end, unless the message has some of its own.
    if (!record.empty() && record.back() == '\n' &&
        std::memchr(record.data(), '\n', record.size() - 1) == nullptr) {
        front_ = std::string_view(record.data(), record.size() - 1);
        back_ = kLineEnd;
        return;
    }
    madeHere_.reserve(record.size() + 2);
    size_t start = 0;
    for (size_t lineFeed; (lineFeed = record.find('\n', start)) != std::string::npos;
         start = lineFeed + 1) {
        madeHere_.append(record, start, lineFeed - start).append(kLineEnd);
    }
    front_ = madeHere_.append(record, start, std::string::npos);
}

std::unique_ptr<LogFile> openLogFile(const std::string& path, unsigned mode,
                                     bool (*mayWaitForRoom)()) {
    return std::make_unique<PathFollowingLogFile>(path, static_cast<mode_t>(mode), mayWaitForRoom);
}

}  // namespace daridav::platform
