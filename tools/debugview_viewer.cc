#include "debugview_viewer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "debugview_entry.h"
#include "debugview_json.h"
#include "program_name.h"

namespace daridav::debugview {

Viewer::Viewer(const Options& options, bool colour, int copy)
    : options_(options), colour_(colour), copy_(copy) {
    clock_gettime(CLOCK_MONOTONIC, &start_);
}

void Viewer::flush() {
    if (writeError_ == 0 && std::fflush(stdout) != 0) writeError_ = errno;
}

void Viewer::show(const channel::ReceivedText& received) {
    const auto& pids = options_.pids;
    if (!pids.empty() && std::find(pids.begin(), pids.end(), received.sender) == pids.end()) {
        return;  // before the name is looked up, which costs a read of /proc
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // The name now, or, for a sender that has gone, the one it had when it connected.
    const std::string& current = nameOf(received.sender, now.tv_sec);
    const std::string& name =
        current == "?" && !received.program.empty() ? received.program : current;
    if (!passesFilters(received, name)) return;

    Entry entry{{}, {}, name, received.sender, received.text, received.cut};
    clock_gettime(CLOCK_REALTIME, &entry.when);
    entry.elapsed = sinceStart();
    const std::string shown =
        options_.json ? jsonEntry(entry) : formatEntry(entry, options_.time, colour_);
    if (writeError_ == 0 && std::fputs(shown.c_str(), stdout) == EOF) writeError_ = errno;
    if (copy_ >= 0) {
        // The copy is read later, maybe on another day: its entries carry the date.
        const std::string plain =
            options_.json ? shown : formatEntry(entry, TimeFormat::kIso, false);
        // A failed write to the copy is not worth stopping the view for.
        (void)!::write(copy_, plain.data(), plain.size());
    }
}

bool Viewer::passesFilters(const channel::ReceivedText& received, const std::string& name) const {
    const auto& names = options_.names;
    return (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) &&
           (options_.match.empty() || received.text.find(options_.match) != std::string::npos);
}

// Read at most once a second for each sender: a burst must not cost a read of /proc for each
// text, and a reused pid, or a program that renames itself, soon shows as it is.
const std::string& Viewer::nameOf(pid_t sender, time_t now) {
    // Senders not heard from for a while are forgotten, so that a listener left running for
    // weeks beside short-lived programs keeps only the names it uses.
    if (now != lastSweep_) {
        lastSweep_ = now;
        for (auto entry = names_.begin(); entry != names_.end();) {
            entry = entry->second.readAt < now - 60 ? names_.erase(entry) : std::next(entry);
        }
    }
    Name& name = names_[sender];
    if (name.readAt != now) {
        const std::string current = channel::programNameOf(sender);
        name = {current.empty() ? "?" : current, now};
    }
    return name.name;
}

timespec Viewer::sinceStart() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec elapsed{now.tv_sec - start_.tv_sec, now.tv_nsec - start_.tv_nsec};
    if (elapsed.tv_nsec < 0) {
        --elapsed.tv_sec;
        elapsed.tv_nsec += 1'000'000'000;
    }
    return elapsed;
}

}  // namespace daridav::debugview
