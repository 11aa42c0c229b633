// Shows the texts that the filters let through, on standard output and in the copy.
#pragma once

#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "debug_channel_listener.h"
#include "debugview_entry.h"
#include "debugview_options.h"
#include "debugview_writers.h"

namespace daridav::debugview {

class Viewer {
  public:
    Viewer(const Options& options, bool colour);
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
    int writeError() const { return standardOutput_.writeError(); }
    // After writes that the listener's own signal interrupted: they may go on.
    void resumeWrites();
    // What could not be written, on standard output or into the copy, said at the end: the
    // lines to say, empty when everything got out.
    std::vector<std::string> undelivered() const;
    // What the listener says at its end when it dropped anything, as tcpdump does: the texts
    // shown, those dropped and how many senders they were dropped from. Empty otherwise.
    std::string dropSummary() const;

  private:
    bool passesFilters(const channel::ReceivedText& received) const;
    void showEntry(const Entry& entry);
    timespec sinceStart(const timespec& when) const;

    const Options& options_;
    StandardOutputWriter standardOutput_;
    CopyWriter copy_;
    SystemLogWriter systemLog_;
    timespec start_;
    std::string failure_;
    Entry entry_{};  // the one being shown
    unsigned long textsShown_ = 0;
    unsigned long textsDropped_ = 0;
    std::set<pid_t> droppedFrom_;
};

}  // namespace daridav::debugview
