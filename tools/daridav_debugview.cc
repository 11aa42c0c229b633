// daridav-debugview: shows what programs using daridav echo to the debug channel, an entry
// for each text, with its time and sender. Ctrl-C ends it, and so does a reader that goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "debug_channel_listener.h"
#include "debugview_entry.h"
#include "debugview_json.h"
#include "debugview_options.h"

namespace {

using daridav::channel::DebugChannelListener;
using daridav::channel::ReceivedText;
using namespace daridav::debugview;

// The kernel's record of the process's name; "?" once the process has gone.
std::string programName(pid_t pid) {
    if (pid <= 0) return "?";
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return "?";
    return name;
}

class Viewer {
  public:
    Viewer(const Options& options, bool colour, int output)
        : options_(options), colour_(colour), output_(output) {
        clock_gettime(CLOCK_MONOTONIC, &start_);
    }

    // The errno of the first write to standard output that failed, or 0.
    int writeError() const { return writeError_; }

    void flush() {
        if (writeError_ == 0 && std::fflush(stdout) != 0) writeError_ = errno;
    }

    void show(const ReceivedText& received) {
        if (!options_.pids.empty() && std::find(options_.pids.begin(), options_.pids.end(),
                                                received.sender) == options_.pids.end()) {
            return;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        // The name now, or, for a sender that has gone, the one it had when it connected.
        const std::string& current = nameOf(received.sender, now.tv_sec);
        const std::string& name =
            current == "?" && !received.program.empty() ? received.program : current;
        if (!options_.names.empty() &&
            std::find(options_.names.begin(), options_.names.end(), name) == options_.names.end()) {
            return;
        }
        if (!options_.match.empty() && received.text.find(options_.match) == std::string::npos) {
            return;
        }
        Entry entry{{}, {}, name, received.sender, received.text, received.cut};
        clock_gettime(CLOCK_REALTIME, &entry.when);
        entry.elapsed = sinceStart();
        const std::string shown =
            options_.json ? jsonEntry(entry) : formatEntry(entry, options_.time, colour_);
        if (writeError_ == 0 && std::fputs(shown.c_str(), stdout) == EOF) writeError_ = errno;
        if (output_ >= 0) {
            // The copy is read later, maybe on another day: its entries carry the date.
            const std::string plain =
                options_.json ? shown : formatEntry(entry, TimeFormat::kIso, false);
            // A failed write to the copy is not worth stopping the view for.
            (void)!::write(output_, plain.data(), plain.size());
        }
    }

  private:
    // Read at most once a second for each sender: a burst must not cost a read of /proc for
    // each text, and a reused pid, or a program that renames itself, soon shows as it is.
    const std::string& nameOf(pid_t sender, time_t now) {
        Name& name = names_[sender];
        if (name.readAt != now) name = {programName(sender), now};
        return name.name;
    }

    struct Name {
        std::string name;
        time_t readAt = -1;
    };

    timespec sinceStart() const {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec elapsed{now.tv_sec - start_.tv_sec, now.tv_nsec - start_.tv_nsec};
        if (elapsed.tv_nsec < 0) {
            --elapsed.tv_sec;
            elapsed.tv_nsec += 1'000'000'000;
        }
        return elapsed;
    }

    const Options& options_;
    const bool colour_;
    const int output_;
    std::map<pid_t, Name> names_;
    timespec start_;
    int writeError_ = 0;
};

bool wantsColour(Colour colour) {
    if (colour != Colour::kAuto) return colour == Colour::kAlways;
    const char* noColour = std::getenv("NO_COLOR");
    return ::isatty(STDOUT_FILENO) && (noColour == nullptr || noColour[0] == '\0');
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "daridav-debugview: %s (try --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("daridav-debugview %s\n", DARIDAV_VERSION);
        return 0;
    }
    int output = -1;
    if (!options.output.empty()) {
        output = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (output < 0) {
            std::perror(("daridav-debugview: cannot open " + options.output).c_str());
            return 1;
        }
    }

    // Ctrl-C and termination arrive as readable data, so the socket is always removed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopRequests = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopRequests < 0) {
        std::fprintf(stderr,
                     "daridav-debugview: cannot take Ctrl-C and SIGTERM as input: "
                     "signalfd: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // A reader that goes away (| head) fails the next write with EPIPE instead of killing
    // the listener, and is seen at once even when nothing is written: a pipe or socket on
    // standard output reports an error, a terminal a hang-up, once the other side is gone.
    ::signal(SIGPIPE, SIG_IGN);
    const int stopWatch = ::epoll_create1(EPOLL_CLOEXEC);
    if (stopWatch < 0) {
        std::perror("daridav-debugview: cannot watch for Ctrl-C: epoll_create1");
        return 1;
    }
    epoll_event stopRequested{EPOLLIN, {}};
    epoll_event readerGone{0, {}};  // EPOLLERR and EPOLLHUP need not be asked for
    ::epoll_ctl(stopWatch, EPOLL_CTL_ADD, stopRequests, &stopRequested);
    // Files and /dev/null cannot be watched and have no reader to lose.
    (void)::epoll_ctl(stopWatch, EPOLL_CTL_ADD, STDOUT_FILENO, &readerGone);

    DebugChannelListener listener;
    if (!listener.isListening()) {
        std::fprintf(stderr, "daridav-debugview: %s\n", listener.failure().c_str());
        return 1;
    }
    if (!listener.credentialsFailure().empty()) {
        std::fprintf(stderr, "daridav-debugview: %s; senders are shown as ?[?]\n",
                     listener.credentialsFailure().c_str());
    }
    std::fprintf(stderr, "daridav-debugview: listening on %s (Ctrl-C to stop)\n",
                 listener.path().c_str());

    Viewer viewer(options, wantsColour(options.colour), output);
    ReceivedText received;
    while (viewer.writeError() == 0) {
        // What is queued is shown at once; the output is flushed only when nothing is.
        DebugChannelListener::Wait waited = listener.receive(received, 0, stopWatch);
        if (waited == DebugChannelListener::Wait::kTimeout) {
            viewer.flush();
            if (viewer.writeError() != 0) break;
            waited = listener.receive(received, -1, stopWatch);
        }
        if (waited == DebugChannelListener::Wait::kText) {
            viewer.show(received);
        } else if (waited == DebugChannelListener::Wait::kWatched) {
            break;  // asked to stop, or the reader has gone
        } else if (waited == DebugChannelListener::Wait::kFailed) {
            std::perror("daridav-debugview: cannot receive");
            return 1;
        }
    }
    viewer.flush();
    const int writeError = viewer.writeError();
    if (writeError != 0 && writeError != EPIPE) {
        std::fprintf(stderr, "daridav-debugview: cannot write: %s\n", std::strerror(writeError));
        return 1;
    }
    return 0;  // a reader that stopped reading is the end of the job, not a failure
}
