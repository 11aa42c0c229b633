// Where the listener's entries go, one small writer for each: standard output, the --output
// copy, and the system's log (the journal, syslog, or both).
#pragma once

#include <time.h>

#include <chrono>
#include <string>

#include "debugview_entry.h"
#include "debugview_journal.h"
#include "debugview_options.h"
#include "debugview_output_buffer.h"
#include "debugview_system_log.h"
#include "owned_descriptor.h"

namespace daridav::debugview {

// Standard output, in the view's own time format and colours, or as JSON lines, a buffer at
// a time and whenever nothing is queued.
class StandardOutputWriter {
  public:
    StandardOutputWriter(const Options& options, bool colour);

    void write(const Entry& entry);
    void flush();
    // After a write that the listener's signal interrupted: writes may go on.
    void resume() { waiting_.resume(); }
    // The errno of the first write that failed, or 0: nothing is written after it.
    int writeError() const { return writeError_; }
    // The entries not written yet: at the end, those that never got out.
    size_t entriesWaiting() const { return waiting_.entriesWaiting(); }

  private:
    static constexpr size_t kBuffer = 64 * 1024;
    const Options& options_;
    const bool colour_;
    std::string line_;  // the entry being written, its room kept for the next
    OutputBuffer waiting_;
    int writeError_ = 0;
};

// The --output copy: appended to, without colour, its entries with the full date (or the
// same JSON lines), a buffer at a time.
class CopyWriter {
  public:
    explicit CopyWriter(const Options& options) : options_(options) {}
    ~CopyWriter();
    CopyWriter(const CopyWriter&) = delete;
    CopyWriter& operator=(const CopyWriter&) = delete;

    // Opens the file, or opens it again where it was rotated away: false, with why in
    // failure, when it cannot be opened.
    bool open(std::string& failure);
    void write(const Entry& entry);
    // A failed write to the copy is not worth stopping the view for: what it held is let go.
    void flush();
    // After a write that the listener's signal interrupted: writes may go on.
    void resume() { waiting_.resume(); }
    // The entries that never got into the copy: let go after a failed write, and at the end
    // those still waiting; and the errno of the last failed write, or 0.
    size_t entriesLost() const { return entriesLost_ + waiting_.entriesWaiting(); }
    int lossError() const { return lossError_; }

  private:
    static constexpr size_t kBuffer = 64 * 1024;
    const Options& options_;
    platform::OwnedDescriptor fd_;
    std::string line_;
    OutputBuffer waiting_;
    size_t entriesLost_ = 0;
    int lossError_ = 0;
};

// The journal or syslog, or both, in place of standard output. A log that is down
// (restarted, or not there yet) loses the entries meanwhile: that is said once on standard
// error, the log is tried again after a pause that doubles up to five seconds, and once it
// takes entries again, it is told how many it missed.
class SystemLogWriter {
  public:
    explicit SystemLogWriter(const Options& options) : options_(options) {}

    // Reaches the syslog socket, if --syslog asks for it: false, with why in failure.
    bool open(std::string& failure);
    void write(const Entry& entry);

  private:
    bool sendEverywhere(const Entry& entry);

    static constexpr std::chrono::milliseconds kFirstRetryPause{100};
    static constexpr std::chrono::milliseconds kLongestRetryPause{5000};
    const Options& options_;
    SyslogSocket syslog_;
    JournalSocket journal_;
    unsigned long undelivered_ = 0;  // entries missed while the log was unreachable
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::milliseconds retryPause_{kFirstRetryPause};
    bool toldOfRefusal_ = false;
    std::string refusedBy_;  // the log whose send failed last, as it is told
};

}  // namespace daridav::debugview
