#include "debugview_viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debugview_json.h"

namespace daridav::debugview {
namespace {

bool hasLevel(const std::string& text, Level least) {
    if (least == Level::kAny) return true;
    const TextLevel level = levelOf(text);
    return level == TextLevel::kError || (least == Level::kWarn && level == TextLevel::kWarn);
}

}  // namespace

Viewer::Viewer(const Options& options, bool colour) : options_(options), colour_(colour) {
    clock_gettime(CLOCK_REALTIME, &start_);
}

Viewer::~Viewer() {
    writeCopy();
    if (copy_ >= 0) ::close(copy_);
}

bool Viewer::openCopy() {
    if (options_.output.empty()) return true;
    const int copy =
        ::open(options_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (copy < 0) {
        failure_ = "cannot open " + options_.output + ": " + std::strerror(errno);
        return false;
    }
    // What was shown before the rotation goes into the copy it belongs to.
    writeCopy();
    if (copy_ >= 0) ::close(copy_);
    copy_ = copy;
    return true;
}

bool Viewer::openSyslog() {
    return !options_.syslog || syslog_.open(failure_);
}

void Viewer::flush() {
    writeCopy();
    if (writeError_ == 0 && std::fflush(stdout) != 0) writeError_ = errno;
}

// A failed write to the copy is not worth stopping the view for: what it held is let go.
void Viewer::writeCopy() {
    for (size_t written = 0; copy_ >= 0 && written < copyWaiting_.size();) {
        const ssize_t wrote =
            ::write(copy_, copyWaiting_.data() + written, copyWaiting_.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        written += static_cast<size_t>(wrote);
    }
    copyWaiting_.clear();
}

void Viewer::show(const channel::ReceivedText& received) {
    const auto& pids = options_.pids;
    if (!pids.empty() && std::find(pids.begin(), pids.end(), received.sender) == pids.end()) {
        return;
    }
    const std::string name = received.program.empty() ? "?" : received.program;
    const auto& names = options_.names;
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) return;

    Entry entry{};
    entry.when = {static_cast<time_t>(received.logged.seconds),
                  static_cast<long>(received.logged.microseconds) * 1000};
    entry.elapsed = sinceStart(entry.when);
    entry.program = name;
    entry.sender = received.sender;
    entry.uid = received.uid;
    entry.gid = received.gid;
    // What was missed is told of, whatever it may have held, in its place before this text.
    if (received.dropped > 0) {
        entry.dropped = received.dropped;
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
    showEntry(entry);
}

void Viewer::showEntry(const Entry& entry) {
    const std::string shown = options_.json
                                  ? jsonEntry(entry)
                                  : formatEntry(entry, options_.time, colour_, options_.system);
    if (options_.journal || options_.syslog) {
        // The system's log takes the entries in place of standard output, which a service
        // manager would send to the journal again.
        sendToSystemLog(entry);
    } else if (writeError_ == 0 && std::fputs(shown.c_str(), stdout) == EOF) {
        writeError_ = errno;
    }
    if (copy_ >= 0) {
        // The copy is read later, maybe on another day: its entries carry the date.
        copyWaiting_ +=
            options_.json ? shown : formatEntry(entry, TimeFormat::kIso, false, options_.system);
        // Written as standard output is, a buffer at a time and whenever nothing is queued:
        // a write for each entry would cost the listener more than taking the text in.
        if (copyWaiting_.size() >= kCopyBuffer) writeCopy();
    }
}

// A log that is down (restarted, or not there yet) loses the entries meanwhile: that is
// said once on standard error, the log is tried again after a pause that doubles up to
// five seconds, and once it takes entries again, it is told how many it missed.
void Viewer::sendToSystemLog(const Entry& entry) {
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
                     "daridav-debugview: the system's log refuses entries: %s; trying again, "
                     "and counting what it misses\n",
                     std::strerror(errno));
        toldOfRefusal_ = true;
    }
    undelivered_ = 1;
    retryPause_ = kFirstRetryPause;
    retryAt_ = now + retryPause_;
}

bool Viewer::sendEverywhere(const Entry& entry) {
    return (!options_.journal || journal_.send(entry)) && (!options_.syslog || syslog_.send(entry));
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
