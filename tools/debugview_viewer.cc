#include "debugview_viewer.h"

#include <algorithm>
#include <cstring>

namespace daridav::debugview {
namespace {

bool hasLevel(const std::string& text, TextLevel least) {
    return least == TextLevel::kNone || levelOf(text) >= least;
}

}  // namespace

Viewer::Viewer(const Options& options, bool colour)
    : options_(options), standardOutput_(options, colour), copy_(options), systemLog_(options) {
    clock_gettime(CLOCK_REALTIME, &start_);
}

bool Viewer::openCopy() {
    return options_.output.empty() || copy_.open(failure_);
}

bool Viewer::openSyslog() {
    return systemLog_.open(failure_);
}

void Viewer::flush() {
    copy_.flush();
    standardOutput_.flush();
}

void Viewer::resumeWrites() {
    copy_.resume();
    standardOutput_.resume();
}

std::vector<std::string> Viewer::undelivered() const {
    std::vector<std::string> lines;
    const auto entries = [](size_t count) {
        return std::to_string(count) + (count == 1 ? " entry" : " entries");
    };
    // A reader that went away ended the listener's job, and a failed write is said as such.
    if (const size_t unwritten = standardOutput_.entriesWaiting();
        unwritten > 0 && standardOutput_.writeError() == 0) {
        lines.push_back(entries(unwritten) +
                        " could not be written to standard output, which was not read");
    }
    if (const size_t lost = copy_.entriesLost(); lost > 0) {
        lines.push_back(entries(lost) + " could not be written to " + options_.output +
                        (copy_.lossError() != 0
                             ? std::string(": ") + std::strerror(copy_.lossError())
                             : std::string(", which took no more in time")));
    }
    return lines;
}

void Viewer::show(const channel::ReceivedText& received) {
    const auto& uids = options_.uids;
    if (!uids.empty() && std::find(uids.begin(), uids.end(), received.uid) == uids.end()) {
        return;
    }
    const auto& pids = options_.pids;
    if (!pids.empty() && std::find(pids.begin(), pids.end(), received.sender) == pids.end()) {
        return;
    }
    static const std::string kUnknownName = "?";
    const std::string& name = received.program.empty() ? kUnknownName : received.program;
    const auto& names = options_.names;
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) return;

    // One entry, filled again for each text: its strings keep their room, and the texts'
    // own are freed by the thread that made them.
    Entry& entry = entry_;
    entry.when = {static_cast<time_t>(received.logged.seconds),
                  static_cast<long>(received.logged.microseconds) * 1000};
    entry.elapsed = sinceStart(entry.when);
    entry.program = name;
    entry.sender = received.sender;
    entry.uid = received.uid;
    entry.gid = received.gid;
    entry.text.clear();
    entry.cut = false;
    entry.timeIsArrival = false;
    entry.malformed = 0;
    // What was missed is told of, whatever it may have held, in its place before this text.
    entry.dropped = received.dropped;
    if (received.dropped > 0) {
        textsDropped_ += received.dropped;
        droppedFrom_.insert(received.sender);
        showEntry(entry);
        entry.dropped = 0;
    }
    if (received.malformed > 0) {
        entry.malformed = received.malformed;
        showEntry(entry);
        return;
    }
    entry.timeIsArrival = received.timeIsArrival;
    if (received.dropsOnly || !passesFilters(received)) return;
    entry.text = received.text;
    entry.cut = received.cut;
    ++textsShown_;
    showEntry(entry);
}

std::string Viewer::dropSummary() const {
    if (textsDropped_ == 0) return {};
    const size_t senders = droppedFrom_.size();
    return std::to_string(textsShown_) + (textsShown_ == 1 ? " text" : " texts") + " shown, " +
           std::to_string(textsDropped_) + " dropped, from " + std::to_string(senders) +
           (senders == 1 ? " sender" : " senders");
}

void Viewer::showEntry(const Entry& entry) {
    if (options_.journal || options_.syslog) {
        // The system's log takes the entries in place of standard output, which a service
        // manager would send to the journal again.
        systemLog_.write(entry);
    } else {
        standardOutput_.write(entry);
    }
    if (!options_.output.empty()) copy_.write(entry);
}

bool Viewer::passesFilters(const channel::ReceivedText& received) const {
    const auto& matches = options_.matches;
    return hasLevel(received.text, options_.level) &&
           (matches.empty() ||
            std::any_of(matches.begin(), matches.end(), [&](const std::string& match) {
                return received.text.find(match) != std::string::npos;
            }));
}

// A text logged before the listener started, or by a host whose clock runs behind, shows 0.
timespec Viewer::sinceStart(const timespec& when) const {
    timespec elapsed{when.tv_sec - start_.tv_sec, when.tv_nsec - start_.tv_nsec};
    if (elapsed.tv_nsec < 0) {
        --elapsed.tv_sec;
        elapsed.tv_nsec += 1'000'000'000;
    }
    return elapsed.tv_sec < 0 ? timespec{0, 0} : elapsed;
}

}  // namespace daridav::debugview
