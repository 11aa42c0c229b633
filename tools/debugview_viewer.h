// Shows the texts that the filters let through, on standard output and in the copy.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <map>
#include <string>

#include "debug_channel_listener.h"
#include "debugview_options.h"

namespace daridav::debugview {

class Viewer {
  public:
    // copy is the --output file's descriptor, or negative.
    Viewer(const Options& options, bool colour, int copy);

    void show(const channel::ReceivedText& received);
    void flush();
    // The errno of the first write to standard output that failed, or 0.
    int writeError() const { return writeError_; }

  private:
    const std::string& nameOf(pid_t sender, time_t now);
    bool passesFilters(const channel::ReceivedText& received, const std::string& name) const;
    timespec sinceStart() const;

    struct Name {
        std::string name;
        time_t readAt = -1;
    };

    const Options& options_;
    const bool colour_;
    const int copy_;
    std::map<pid_t, Name> names_;
    time_t lastSweep_ = -1;
    timespec start_;
    int writeError_ = 0;
};

}  // namespace daridav::debugview
