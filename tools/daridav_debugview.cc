// daridav-debugview: shows what programs using daridav echo to the debug channel, an entry
// for each text, with its time and sender. Ctrl-C ends it, and so does a reader that goes.
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "daridav.h"
#include "debug_channel_listener.h"
#include "debugview_intake.h"
#include "debugview_options.h"
#include "debugview_viewer.h"
#include "debugview_write_interrupter.h"
#include "owned_descriptor.h"

namespace {

using daridav::channel::DebugChannelListener;
using daridav::channel::ReceivedText;
using daridav::platform::OwnedDescriptor;
using namespace daridav::debugview;

constexpr int kGoOn = -1;

// Takes the command line: the exit status when it is all that is asked for, or is wrong;
// else kGoOn.
int answerCommandLine(int argc, char** argv, Options& options) {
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
    return kGoOn;
}

bool wantsColour(Colour colour) {
    if (colour != Colour::kAuto) return colour == Colour::kAlways;
    const char* noColour = std::getenv("NO_COLOR");
    const char* terminal = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && (noColour == nullptr || noColour[0] == '\0') &&
           (terminal == nullptr || std::strcmp(terminal, "dumb") != 0);
}

// What the listener watches besides the channel: Ctrl-C, SIGTERM and SIGHUP, which arrive as
// data, and the reader of standard output.
struct Watched {
    OwnedDescriptor signals;  // a signalfd
    OwnedDescriptor any;      // an epoll set of it and standard output
};

// Descriptors that become readable when the listener is to stop: on Ctrl-C or SIGTERM,
// which then arrive as data, so that the socket is always removed; and once the reader of
// standard output has gone (| head, a closed terminal), even while nothing is written. Or
// when it is to open its copy again: on SIGHUP, as logrotate sends. any is -1, said on
// standard error, when they cannot be had.
Watched watchForTheEnd() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    Watched watched;
    watched.signals = OwnedDescriptor(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (watched.signals.get() < 0) {
        std::fprintf(stderr,
                     "daridav-debugview: cannot take Ctrl-C and SIGTERM as input: "
                     "signalfd: %s\n",
                     std::strerror(errno));
        return watched;
    }
    // A write after the reader has gone fails with EPIPE instead of killing the listener.
    ::signal(SIGPIPE, SIG_IGN);
    WriteInterrupter::installHandler();
    OwnedDescriptor theEnd(::epoll_create1(EPOLL_CLOEXEC));
    if (theEnd.get() < 0) {
        std::perror("daridav-debugview: cannot watch for Ctrl-C: epoll_create1");
        return watched;
    }
    epoll_event stopRequested{EPOLLIN, {}};
    if (::epoll_ctl(theEnd.get(), EPOLL_CTL_ADD, watched.signals.get(), &stopRequested) != 0) {
        // Ctrl-C is blocked already: without this, nothing would stop the listener.
        std::perror("daridav-debugview: cannot watch for Ctrl-C: epoll_ctl");
        return watched;
    }
    // A pipe or socket reports an error, a terminal a hang-up, once the other side has gone;
    // neither needs asking for. Files and /dev/null cannot be watched and have no reader.
    epoll_event readerGone{0, {}};
    // A file cannot be watched, and has no reader to lose: its refusal is no failure.
    (void)::epoll_ctl(theEnd.get(), EPOLL_CTL_ADD, STDOUT_FILENO, &readerGone);
    watched.any = std::move(theEnd);
    return watched;
}

// Each sender holds a connection: a service manager's soft limit (1,024) is far below what
// the listener may have. A refusal leaves the soft limit, and fewer connections per user.
void raiseDescriptorLimit() {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
        descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &descriptors);
    }
}

// True when what woke the listener was SIGHUP alone: it then goes on.
bool onlyAskedToReopen(int signals) {
    bool reopen = false;
    signalfd_siginfo signal;
    while (::read(signals, &signal, sizeof signal) == sizeof signal) {
        if (signal.ssi_signo != SIGHUP) return false;
        reopen = true;
    }
    return reopen;
}

// At the stop: shows what was taken in and what is queued already for up to a second, then
// counts for up to half a second more what it could not show, and reports that as dropped,
// per sender, in the usual form. A sender that goes on sending meanwhile is heard no
// further.
void takeInWhatIsQueued(std::deque<ReceivedText> takenIn, DebugChannelListener& listener,
                        Viewer& viewer) {
    using Clock = std::chrono::steady_clock;
    const auto showUntil = Clock::now() + std::chrono::seconds(1);
    const auto countUntil = showUntil + std::chrono::milliseconds(500);
    // Past the second, a write that waits for a reader that does not read is cut short:
    // what it held is said at the end as not written.
    WriteInterrupter interrupter(::pthread_self());
    interrupter.arm(showUntil);
    viewer.resumeWrites();
    std::map<std::pair<pid_t, std::string>, ReceivedText> missed;
    ReceivedText received;
    const auto nextText = [&] {
        if (takenIn.empty())
            return listener.receive(received, 0) == DebugChannelListener::Wait::kText;
        received = std::move(takenIn.front());
        takenIn.pop_front();
        return true;
    };
    while (viewer.writeError() == 0 && Clock::now() < countUntil && nextText()) {
        if (Clock::now() < showUntil) {
            viewer.show(received);
            continue;
        }
        ReceivedText& report = missed[{received.sender, received.program}];
        if (report.dropped == 0) {
            report = received;
            report.text.clear();
            report.dropsOnly = true;
            report.malformed = 0;
        } else {
            report.dropped += received.dropped;
        }
        report.dropped += received.dropsOnly ? 0 : 1;
    }
    for (auto& [sender, report] : missed) {
        if (report.dropped > 0) viewer.show(report);
    }
    viewer.flush();
}

// Shows what arrives until theEnd is readable; the exit status.
int showTexts(DebugChannelListener& listener, Viewer& viewer, const Watched& watched) {
    TextIntake intake(listener, watched.any.get());
    std::deque<ReceivedText> texts;
    while (viewer.writeError() == 0) {
        // What is queued is shown at once; the output is flushed only when nothing is.
        TextIntake::Event event = intake.next(texts, 0);
        if (event == TextIntake::Event::kTimeout) {
            viewer.flush();
            if (viewer.writeError() != 0) break;
            event = intake.next(texts, -1);
        }
        if (event == TextIntake::Event::kText) {
            for (ReceivedText& received : texts) {
                if (viewer.writeError() != 0) break;
                viewer.show(received);
            }
        } else if (event == TextIntake::Event::kWatched) {
            if (onlyAskedToReopen(watched.signals.get())) {
                viewer.resumeWrites();
                if (!viewer.openCopy()) {
                    std::fprintf(stderr, "daridav-debugview: %s\n", viewer.failure().c_str());
                    return 1;
                }
                intake.goOn();
                continue;
            }
            // Asked to stop, or the reader has gone: what the senders had queued is taken in
            // first, as far as a second allows.
            takeInWhatIsQueued(intake.stop(), listener, viewer);
            break;
        } else if (event == TextIntake::Event::kFailed) {
            std::fprintf(stderr, "daridav-debugview: cannot receive: %s\n",
                         std::strerror(intake.failure()));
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

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = answerCommandLine(argc, argv, options); status != kGoOn) {
        return status;
    }
    const Watched watched = watchForTheEnd();
    if (watched.any.get() < 0) return 1;
    raiseDescriptorLimit();

    DebugChannelListener listener(options.system ? daridav::channel::ChannelScope::kSystem
                                                 : daridav::channel::ChannelScope::kUser);
    if (!listener.isListening()) {
        std::fprintf(stderr, "daridav-debugview: %s\n", listener.failure().c_str());
        return 1;
    }
    if (!listener.credentialsFailure().empty()) {
        std::fprintf(stderr, "daridav-debugview: %s; senders are shown as ?[?]\n",
                     listener.credentialsFailure().c_str());
    }
    // Only once it listens: a listener that cannot start leaves no empty copy behind.
    Viewer viewer(options, wantsColour(options.colour));
    if (!viewer.openCopy() || !viewer.openSyslog()) {
        std::fprintf(stderr, "daridav-debugview: %s\n", viewer.failure().c_str());
        return 1;
    }
    std::fprintf(stderr, "daridav-debugview: listening on %s (Ctrl-C to stop)\n",
                 listener.path().c_str());
    const int status = showTexts(listener, viewer, watched);
    for (const std::string& line : viewer.undelivered()) {
        std::fprintf(stderr, "daridav-debugview: %s\n", line.c_str());
    }
    if (const std::string summary = viewer.dropSummary(); !summary.empty()) {
        std::fprintf(stderr, "daridav-debugview: %s\n", summary.c_str());
    }
    return status;
}
