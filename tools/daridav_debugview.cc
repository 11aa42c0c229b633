// daridav-debugview: shows what programs using daridav echo to the debug channel, an entry
// for each text, with its time and sender. Ctrl-C ends it.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "debug_channel_listener.h"
#include "debugview_entry.h"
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
        : options_(options), colour_(colour), output_(output) {}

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
        Entry entry{{}, name, received.sender, received.text, received.cut};
        clock_gettime(CLOCK_REALTIME, &entry.when);
        std::fputs(formatEntry(entry, colour_).c_str(), stdout);
        if (output_ >= 0) {
            const std::string plain = formatEntry(entry, false);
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

    const Options& options_;
    const bool colour_;
    const int output_;
    std::map<pid_t, Name> names_;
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

    DebugChannelListener listener;
    if (!listener.isListening() || stopRequests < 0) {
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
    for (;;) {
        // What is queued is shown at once; the output is flushed only when nothing is.
        DebugChannelListener::Wait waited = listener.receive(received, 0, stopRequests);
        if (waited == DebugChannelListener::Wait::kTimeout) {
            std::fflush(stdout);
            waited = listener.receive(received, -1, stopRequests);
        }
        if (waited == DebugChannelListener::Wait::kText) {
            viewer.show(received);
        } else if (waited == DebugChannelListener::Wait::kWatched) {
            break;
        } else if (waited == DebugChannelListener::Wait::kFailed) {
            std::perror("daridav-debugview: cannot receive");
            return 1;
        }
    }
    std::fflush(stdout);
    return 0;
}
