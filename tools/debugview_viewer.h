// Shows the texts that the filters let through, on standard output and in the copy.
#pragma once

#include <time.h>

#include <chrono>
#include <string>

#include "debug_channel_listener.h"
#include "debugview_entry.h"
#include "debugview_journal.h"
#include "debugview_options.h"
#include "debugview_system_log.h"

namespace daridav::debugview {

class Viewer {
  public:
    Viewer(const Options& options, bool colour);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Opens the --output file, if one is asked for, again where it was rotated away: false,
    // with why in failure(), when it cannot be opened.
    bool openCopy();
    // Reaches the syslog socket, if --syslog asks for it: false, with why in failure().
    bool openSyslog();
    const std::string& failure() const { return failure_; }

    void show(const channel::ReceivedText& received);
    // Writes what waits for standard output and the copy.
    void flush();
    // The errno of the first write to standard output that failed, or 0.
    int writeError() const { return writeError_; }

  private:
    bool passesFilters(const channel::ReceivedText& received) const;
    void showEntry(const Entry& entry);
    void sendToSystemLog(const Entry& entry);
    bool sendEverywhere(const Entry& entry);
    void writeCopy();
    timespec sinceStart(const timespec& when) const;

    const Options& options_;
    const bool colour_;
    int copy_ = -1;
    static constexpr size_t kCopyBuffer = 64 * 1024;
    std::string copyWaiting_;  // entries not yet written to the copy
    SyslogSocket syslog_;
    JournalSocket journal_;
    // The system's log: how many entries it missed while unreachable, and when to try again.
    static constexpr std::chrono::milliseconds kFirstRetryPause{100};
    static constexpr std::chrono::milliseconds kLongestRetryPause{5000};
    unsigned long undelivered_ = 0;
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::milliseconds retryPause_{kFirstRetryPause};
    bool toldOfRefusal_ = false;
    timespec start_;
    int writeError_ = 0;
    std::string failure_;
};

}  // namespace daridav::debugview
