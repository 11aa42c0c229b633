// daridav-debugview, run as a real program beside real hosts, on the test's own channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_channel_address.h"
#include "debug_channel_packet.h"
#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

using Lines = std::vector<std::string>;

// A listener started in the background, with its output in files.
class RunningDebugView {
  public:
    RunningDebugView(const TempDir& dir, std::vector<std::string> options = {},
                     const std::string& name = "view",
                     const std::vector<std::string>& environment = {})
        : output_(dir.path(name + ".out")), errors_(dir.path(name + ".err")) {
        options.insert(options.begin(), DARIDAV_DEBUGVIEW);
        program_ = startProgram(options, environment, output_, errors_);
    }

    ::testing::AssertionResult waitUntilListening() {
        return eventually([this] { return errors().find("listening on") != std::string::npos; },
                          "the listener saying that it listens");
    }

    // Waits until the output holds this many whole lines.
    ::testing::AssertionResult waitForLines(size_t count) {
        return eventually(
            [&] {
                const std::string text = output();
                return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
            },
            std::to_string(count) + " lines of output");
    }

    // Waits until it has shown something and then shows nothing more between two looks:
    // it has caught up with what its queue held.
    ::testing::AssertionResult waitUntilCaughtUp() {
        size_t before = 0;
        return eventually(
            [&] {
                const size_t now = lines().size();
                const bool still = now > 0 && now == before;
                before = now;
                return still;
            },
            "the listener catching up");
    }

    std::string output() const { return readFile(output_); }
    std::string errors() const { return readFile(errors_); }
    Lines lines() const {
        Lines lines;
        std::istringstream text(output());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // How often it has given up its CPU to wait, as the kernel counts it.
    long voluntarySwitches() const {
        std::ifstream status("/proc/" + std::to_string(program_.pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
        return -1;
    }

    pid_t pid() const { return program_.pid(); }
    void hangUp() const { program_.signal(SIGHUP); }

    // Stops the listener where it is, and lets it go on, as Ctrl-Z and fg do.
    void pause() const { program_.signal(SIGSTOP); }
    void resume() const { program_.signal(SIGCONT); }

    HostRun interrupt() {
        program_.signal(SIGINT);
        return stop();
    }

    // Ctrl-C while it is stopped: it sees the stop as it goes on.
    HostRun interruptWhilePaused() {
        program_.signal(SIGINT);
        resume();
        return stop();
    }

    HostRun stop() {
        HostRun run;
        waitForProgram(program_, run, 10);
        stopped_ = true;
        run.output = output();
        run.errors = errors();
        return run;
    }

  private:
    std::string output_;
    std::string errors_;
    StartedProgram program_{-1};
    bool stopped_ = false;
};

// Runs a host that stays a moment after its last text, as a program that runs on would:
// the listener reads the name of a program that is still there.
HostRun runLingeringHost(Scenario steps, const HostOptions& options = {}) {
    steps.push_back({"sleep", "300"});
    return runHost(steps, options);
}

// setpriv's prefix that runs a program as the user nobody, uid and gid 65534.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "65534",
                                            "--regid", "65534",   "--clear-groups"};

// Copies of the build's programs and library where nobody may reach them: the build tree may
// lie in a folder that only its owner may enter.
struct BuildForNobody {
    TempDir dir;
    std::string debugView = copied(DARIDAV_DEBUGVIEW);
    std::string host = copied(DARIDAV_SCENARIO_HOST);
    // The scenario host loads the library named there instead of the build's.
    std::string library = "DARIDAV_SCENARIO_LIBRARY=" + copied(DARIDAV_LIBRARY_FILE);

    BuildForNobody() { std::filesystem::permissions(dir.path(""), std::filesystem::perms(0755)); }
    std::string copied(const std::string& file) {
        const std::string copy = dir.path(std::filesystem::path(file).filename());
        std::filesystem::copy_file(file, copy);
        return copy;
    }
};

// How each --time shows the time: "HH:MM:SS.mmm", the local date and time with its offset,
// or seconds since the start.
const char kClockPattern[] = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";
const char kIsoPattern[] =
    "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.[0-9]{3}"
    "([+-])([0-9]{2}):([0-9]{2})";
const char kElapsedPattern[] = "([0-9]+)\\.([0-9]{6})";

// Whether line is the entry of that sender with that text, as shown, its time as timePattern.
bool isEntry(const std::string& line, const std::string& name, pid_t pid, const std::string& shown,
             const std::string& timePattern = kClockPattern) {
    const size_t header = line.find("] ");
    const std::string headerPattern =
        timePattern + " " + name + "\\[" + std::to_string(pid) + "\\] ";
    return header != std::string::npos &&
           std::regex_match(line.substr(0, header + 2), std::regex(headerPattern)) &&
           line.substr(header + 2) == shown;
}

// The seconds since the epoch of an ISO 8601 time as the listener shows it.
time_t isoSeconds(const std::string& shown) {
    std::smatch part;
    if (!std::regex_match(shown, part, std::regex(kIsoPattern))) return -1;
    tm utc{};
    utc.tm_year = std::stoi(part[1]) - 1900;
    utc.tm_mon = std::stoi(part[2]) - 1;
    utc.tm_mday = std::stoi(part[3]);
    utc.tm_hour = std::stoi(part[4]);
    utc.tm_min = std::stoi(part[5]);
    utc.tm_sec = std::stoi(part[6]);
    const int offset = (std::stoi(part[8]) * 60 + std::stoi(part[9])) * 60;
    return timegm(&utc) - (part[7] == "+" ? offset : -offset);
}

TEST(DebugView, ShowsEachTextWithTimeProgramAndPidAndRemovesItsSocketOnCtrlC) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost(
        {{"log", "info", "hello"}, {"log", "message", "two\nlines"}, {"log", "message", ""}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(view.waitForLines(4));

    const HostRun stopped = view.interrupt();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errors;
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), 4u) << stopped.output;
    EXPECT_TRUE(isEntry(lines[0], "scenario_host", host.pid, "[INFO] hello")) << lines[0];
    EXPECT_TRUE(isEntry(lines[1], "scenario_host", host.pid, "two")) << lines[1];
    // The line after a line feed is indented under the text, so it is no entry of its own.
    const size_t textColumn = lines[1].find("] ") + 2;
    EXPECT_EQ(lines[2], std::string(textColumn, ' ') + "lines");
    // An empty text is an entry of its own.
    EXPECT_TRUE(isEntry(lines[3], "scenario_host", host.pid, "")) << lines[3];
    EXPECT_EQ(RuntimeDirectory::listenerSockets(), std::vector<std::string>{});
}

// With nothing coming in, the listener sleeps in the kernel instead of napping and looking
// again: a few wake-ups in half a second, against the two thousand that naps would take.
TEST(DebugView, AnIdleListenerSleepsUntilATextComes) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const long before = view.voluntarySwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long woken = view.voluntarySwitches() - before;
    EXPECT_LT(woken, 50) << "woke " << woken << " times while idle";
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "wakes it"}})));
    ASSERT_TRUE(view.waitForLines(1)) << view.output();

    // A host that logs ten texts a second: the listener wakes for each, and sleeps between.
    const std::string stop = dir.path("stop");
    StartedProgram slow = startProgram(hostCommandLine({{"log-paced-until", "1", "100", stop}}), {},
                                       dir.path("slow.out"), dir.path("slow.err"));
    ASSERT_TRUE(view.waitForLines(2)) << view.output();
    const long beforeSlow = view.voluntarySwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long wokenBySlow = view.voluntarySwitches() - beforeSlow;
    std::ofstream(stop).close();
    HostRun slowRun;
    waitForProgram(slow, slowRun);
    EXPECT_LT(wokenBySlow, 50) << "woke " << wokenBySlow << " times for five texts";
    EXPECT_EQ(view.interrupt().exitCode, 0);
}

// SIGHUP opens the --output file again, as logrotate's postrotate asks of a daemon: what
// follows goes to the new file, and the listener goes on.
TEST(DebugView, SighupOpensTheOutputFileAgain) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    const std::string copy = dir.path("copy.txt");
    RunningDebugView view(dir, {"--output", copy});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "before the rotation"}})));
    ASSERT_TRUE(view.waitForLines(1)) << view.output();
    std::filesystem::rename(copy, copy + ".1");
    view.hangUp();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(copy); }, "the new copy"));
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "after the rotation"}})));
    ASSERT_TRUE(view.waitForLines(2)) << view.output();
    EXPECT_EQ(view.interrupt().exitCode, 0);
    EXPECT_NE(readFile(copy + ".1").find("before the rotation"), std::string::npos);
    EXPECT_EQ(readFile(copy + ".1").find("after the rotation"), std::string::npos);
    EXPECT_NE(readFile(copy).find("after the rotation"), std::string::npos);
}

// The system listener's copy holds every user's texts: made for root alone on the first open
// and on each open after a rotation, whatever the umask; a copy that others may read already
// is said once. The user listener's copy follows the user's umask.
TEST(DebugView, TheSystemListenersCopyIsMadeForRootAloneAtEveryOpen) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    TempDir dir;
    std::filesystem::permissions(dir.path(""), std::filesystem::perms(0755));
    const mode_t previousMask = umask(022);
    const auto modeOf = [](const std::string& file) {
        struct stat status {};
        return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    const auto readableByNobody = [](const std::string& file) {
        HostOptions options{.program = "setpriv"};
        return runProgram({"--reuid", "65534", "--regid", "65534", "--clear-groups", "cat", file},
                          options)
                   .exitCode == 0;
    };
    const std::string copy = dir.path("system-copy.txt");
    {
        RunningDebugView view(dir, {"--system", "--output", copy}, "system");
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        EXPECT_EQ(modeOf(copy), 0600u);
        std::filesystem::rename(copy, copy + ".1");
        view.hangUp();
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(copy); }, "the new copy"));
        EXPECT_EQ(modeOf(copy), 0600u);
        EXPECT_FALSE(readableByNobody(copy));
        EXPECT_FALSE(readableByNobody(copy + ".1"));
        EXPECT_EQ(view.interrupt().exitCode, 0);
        EXPECT_EQ(view.errors().find("may be read by others"), std::string::npos) << view.errors();
    }
    // An administrator's copy that every user may read is kept as it is, and said.
    const std::string shared = dir.path("shared-copy.txt");
    std::ofstream(shared).close();
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    {
        RunningDebugView view(dir, {"--system", "--output", shared}, "shared");
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        EXPECT_EQ(view.interrupt().exitCode, 0);
        const std::string said = view.errors();
        const std::string warning =
            shared +
            " may be read by others than its owner (mode 0644), and every user's "
            "texts go into it\n";
        EXPECT_NE(said.find(warning), std::string::npos) << said;
        EXPECT_EQ(said.find(warning), said.rfind(warning)) << "said more than once";
        EXPECT_EQ(modeOf(shared), 0644u);
    }
    const std::string own = dir.path("own-copy.txt");
    {
        RunningDebugView view(dir, {"--output", own}, "own");
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        EXPECT_EQ(view.interrupt().exitCode, 0);
        EXPECT_EQ(modeOf(own), 0644u);
    }
    umask(previousMask);
}

// A sanitizer's runtime keeps freed memory, and its own, resident beside the program's.
#if defined(DARIDAV_UNDER_SANITIZER) || defined(DARIDAV_UNDER_THREAD_SANITIZER)
constexpr bool kResidentMemoryIsTheProgramsOwn = false;
#else
constexpr bool kResidentMemoryIsTheProgramsOwn = true;
#endif

// The most memory a process has had resident, as the kernel counts it.
long peakResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A stop ends the listener within the drain's bound (a second of showing, half a second of
// counting) whatever its outputs do under a flood: standard output a pipe that nobody reads
// (a pager stopped with Ctrl-S, a hung terminal), or the copy on a file system that is full.
// What could not be written is said on standard error, with what was dropped; and what it
// keeps meanwhile stays within its queue.
TEST(DebugView, AStopEndsTheListenerInTimeWhateverItsOutputsDo) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    struct Case {
        const char* name;
        bool outputUnread;
        bool copyOnAFullFileSystem;
        std::string said;
    };
    const Case cases[] = {
        {"standard output a pipe that nobody reads", true, false,
         "could not be written to standard output, which was not read\n"},
        {"the copy on a file system that is full", false, true,
         "could not be written to COPY: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string output = dir.path("view.out");
        int unreadEnd = -1;
        if (c.outputUnread) {
            ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
            unreadEnd = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never read
        }
        std::vector<std::string> command = {DARIDAV_DEBUGVIEW};
        const std::string full = dir.path("full");
        const std::string copy = full + "/copy.txt";
        if (c.copyOnAFullFileSystem) {
            ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
            ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k"), 0) << strerror(errno);
            command.insert(command.end(), {"--output", copy});
        }
        StartedProgram view = startProgram(command, {}, output, dir.path("view.err"));
        ASSERT_TRUE(eventually(
            [&] {
                return readFile(dir.path("view.err")).find("listening on") != std::string::npos;
            },
            "the listener saying that it listens"));
        // About a second of texts as fast as a host sends them: more than the listener's
        // queue and the senders' buffers hold while its output does not move.
        ASSERT_TRUE(ranCleanly(runHost({{"log-burst", "300000"}})));
        // 300 MB of texts came while nothing was shown: what it keeps of them is bounded by
        // its queue (40 MiB), not by what came.
        if (kResidentMemoryIsTheProgramsOwn) {
            EXPECT_LT(peakResidentKilobytes(view.pid()), 128 * 1024);
        }
        const auto stopped = std::chrono::steady_clock::now();
        view.signal(SIGTERM);
        HostRun run;
        waitForProgram(view, run, 10);
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_FALSE(run.timedOut) << "still running after the stop";
        EXPECT_EQ(run.exitCode, 0);
        // The drain's second and a half, and a margin.
        EXPECT_LT(took, std::chrono::milliseconds(2500))
            << std::chrono::duration<double>(took).count() << " s";
        const std::string said = readFile(dir.path("view.err"));
        std::string expected = c.said;
        if (const size_t at = expected.find("COPY"); at != std::string::npos) {
            expected.replace(at, 4, copy);
        }
        EXPECT_NE(said.find(expected), std::string::npos) << said;
        // What the senders could not queue meanwhile is counted too.
        if (c.outputUnread) {
            EXPECT_NE(said.find(" dropped, from "), std::string::npos) << said;
        }
        if (unreadEnd >= 0) close(unreadEnd);
        if (c.copyOnAFullFileSystem) umount2(full.c_str(), MNT_DETACH);
    }
}

// A listener that cannot start makes no --output file.
TEST(DebugView, AListenerThatCannotStartLeavesNoOutputFile) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    const BuildForNobody build;
    const std::string copy = "/tmp/daridav-debugview-copy-" + std::to_string(getpid());
    const HostRun run = runProgram({"--reuid", "65534", "--regid", "65534", "--clear-groups",
                                    build.debugView, "--system", "--output", copy},
                                   {.program = "setpriv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(copy));
    std::filesystem::remove(copy);
}

// On a terminal, colour is on unless TERM says the terminal is dumb, or NO_COLOR is set.
TEST(DebugView, ColourOnATerminalFollowsTermAndNoColor) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script is not installed";
    struct Case {
        std::vector<std::string> environment;
        bool coloured;
    };
    TempDir dir;
    for (const Case& c : {Case{{"TERM=xterm"}, true}, Case{{"TERM=dumb"}, false},
                          Case{{"TERM=xterm", "NO_COLOR=1"}, false}}) {
        SCOPED_TRACE(c.environment.back());
        const std::string typescript = dir.path("typescript");
        // script gives the listener a terminal of its own, and keeps what it shows.
        StartedProgram view =
            startProgram({"script", "-qfec", DARIDAV_DEBUGVIEW, typescript}, c.environment,
                         dir.path("script.out"), dir.path("script.err"));
        ASSERT_TRUE(eventually(
            [&] { return readFile(typescript).find("listening on") != std::string::npos; },
            "the listener on its terminal"));
        ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "error", "broken"}})));
        ASSERT_TRUE(
            eventually([&] { return readFile(typescript).find("broken") != std::string::npos; },
                       "the entry on the terminal"));
        view.signal(SIGTERM);
        HostRun run;
        waitForProgram(view, run);
        EXPECT_EQ(readFile(typescript).find("\x1b[31m") != std::string::npos, c.coloured)
            << readFile(typescript);
        std::filesystem::remove(typescript);
    }
}

// A sender of the test's own, connected to the one listener on the channel; -1 where there is
// not exactly one.
int connectedToTheOnlyListener() {
    const std::vector<std::string> listening = RuntimeDirectory::listenerSockets();
    if (listening.size() != 1) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, listening[0].c_str());
    const int sender = socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC, 0);
    if (sender >= 0 &&
        connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(sender);
        return -1;
    }
    return sender;
}

// A text as the channel carries it, stamped now.
std::string textPacketNow(const std::string& text) {
    std::string packet(channel::kTextHeaderSize, '\0');
    channel::writeTextHeader(packet.data(), channel::kTextMark, 0, {time(nullptr), 0});
    return packet + text;
}

// A packet longer than any text of the library's, from a sender that is none of its hosts:
// shown as far as a text can go, with the mark that says the rest was cut.
TEST(DebugView, AnOversizedPacketIsShownCutWithItsMark) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const int sender = connectedToTheOnlyListener();
    ASSERT_GE(sender, 0) << "no single listener to connect to";
    const std::string text(text::kLongestMessageText + 100, 'y');
    const std::string packet = textPacketNow(text);
    ASSERT_EQ(send(sender, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    ASSERT_TRUE(view.waitForLines(1)) << view.output();
    close(sender);
    view.interrupt();
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string shown = text.substr(0, text::kLongestMessageText) + " [cut]";
    ASSERT_GE(lines[0].size(), shown.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - shown.size()), shown);
}

// How many descriptors a process holds.
size_t descriptorsHeldBy(pid_t pid) {
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// A sender that passes a descriptor with each of its packets, which no sender of ours does,
// leaves none of them open in the listener, whichever of it and the kernel lets them go:
// each would take one of its descriptors for good.
TEST(DebugView, DescriptorsThatASenderPassesAreClosedAtOnce) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const int sender = connectedToTheOnlyListener();
    ASSERT_GE(sender, 0) << "no single listener to connect to";
    const std::string hello = channel::kHelloMark + std::string("passer");
    ASSERT_EQ(send(sender, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    std::string packet = textPacketNow("with a descriptor");
    const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
    const size_t before = descriptorsHeldBy(view.pid());
    constexpr int kPackets = 200;
    for (int i = 0; i < kPackets; ++i) {
        iovec bytes{packet.data(), packet.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
        ASSERT_EQ(sendmsg(sender, &message, 0), static_cast<ssize_t>(packet.size()));
    }
    ASSERT_TRUE(view.waitForLines(kPackets)) << view.output();
    // Its own few may come and go; the senders' two hundred must not stay.
    EXPECT_LT(descriptorsHeldBy(view.pid()), before + 10);
    close(passed);
    close(sender);
    EXPECT_EQ(view.interrupt().exitCode, 0);
}

// Whatever a sender sends, each text is one line: a name with any control byte is escaped
// as a text is, a time that can be no time of day is replaced by the time the text came and
// marked, and packets that are none of the channel's are counted, never shown as texts.
TEST(DebugView, ShowsOneLinePerTextWhateverASenderSends) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const std::vector<std::string> listening = RuntimeDirectory::listenerSockets();
    ASSERT_EQ(listening.size(), 1u);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, listening[0].c_str());
    const auto packet = [](char mark, int64_t seconds, uint32_t microseconds,
                           const std::string& text) {
        std::string bytes(channel::kTextHeaderSize, '\0');
        channel::writeTextHeader(bytes.data(), mark, 0, {seconds, microseconds});
        return bytes + text;
    };
    // Packets packed into one, each after its length; a length given is written instead.
    const auto packed = [](const std::vector<std::string>& packets, int length = -1) {
        std::string bytes(1, channel::kPackedMark);
        for (const std::string& one : packets) {
            const auto said = static_cast<uint16_t>(length < 0 ? one.size() : length);
            bytes.append(reinterpret_cast<const char*>(&said), sizeof said);
            bytes += one;
        }
        return bytes;
    };
    const int64_t now = time(nullptr);
    struct Sent {
        const char* what;
        std::string packet;
        const char* shownAs;  // the end of its line; nullptr: not shown as a text
        // The report of the malformed packets since the last text, shown before this one's.
        const char* reportBefore = nullptr;
    };
    const Sent sent[] = {
        {"a text", packet(channel::kTextMark, now, 0, "fine"), "fine"},
        {"a mark alone", "T", nullptr},
        {"a header cut short", packet(channel::kTextMark, now, 0, "").substr(0, 7), nullptr},
        {"a packet of no kind", "Xsomething", nullptr},
        {"a million microseconds", packet(channel::kTextMark, now, 1'000'000, "a"),
         "a [arrival time]", "3 malformed packets from "},
        {"the most microseconds", packet(channel::kTextMark, now, UINT32_MAX, "b"),
         "b [arrival time]"},
        {"the latest seconds", packet(channel::kTextMark, INT64_MAX, 0, "c"), "c [arrival time]"},
        {"a five-digit year", packet(channel::kTextMark, 300'000'000'000, 0, "d"),
         "d [arrival time]"},
        // Two days from the end of 9999 on either side, in UTC: the same year in every zone.
        {"late in 9999", packet(channel::kTextMark, 253'402'300'800 - 2 * 86'400, 0, "f"), "f"},
        {"early in 10000", packet(channel::kTextMark, 253'402'300'800 + 2 * 86'400, 0, "g"),
         "g [arrival time]"},
        {"before 1970", packet(channel::kTextMark, -86'400 * 365, 0, "h"), "h"},
        {"a text after them", packet(channel::kTextMark, now, 0, "still fine"), "still fine"},
        {"a packed text", packed({packet(channel::kTextMark, now, 0, "packed")}), "packed"},
        {"a packed length beyond the packet's end",
         packed({packet(channel::kTextMark, now, 0, "lost")}, 500), nullptr},
        {"a packed report of drops, which only texts may be",
         packed({packet(channel::kDroppedMark, now, 0, "")}), nullptr},
        {"a packed time that can be none", packed({packet(channel::kTextMark, INT64_MAX, 0, "e")}),
         "e [arrival time]", "2 malformed packets from "},
        {"a packed text with a byte after it",
         packed({packet(channel::kTextMark, now, 0, "packed again")}) + "\x05", "packed again"},
        {"a packed packet with nothing in it", packed({}), nullptr},
        {"a text after those", packet(channel::kTextMark, now, 0, "fine at last"), "fine at last",
         "1 malformed packet from "},
    };
    // Names of every control byte, fifteen to a name, as the kernel keeps them.
    std::string controls(1, '\x7f');
    for (char c = 1; c < 0x20; ++c) controls += c;
    std::vector<std::string> names;
    for (size_t at = 0; at < controls.size(); at += channel::kLongestProgramName) {
        names.push_back(controls.substr(at, channel::kLongestProgramName));
    }
    // Stopped while they are sent: each sender's packets then wait whole, and are taken in
    // one go, sender after sender, so that no report of malformed packets is cut in two.
    view.pause();
    for (const std::string& name : names) {
        const int sender = socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const std::string hello = channel::kHelloMark + name;
        ASSERT_EQ(send(sender, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
        for (const Sent& s : sent) {
            ASSERT_EQ(send(sender, s.packet.data(), s.packet.size(), 0),
                      static_cast<ssize_t>(s.packet.size()))
                << s.what;
        }
        close(sender);
    }
    view.resume();
    // Each name's texts, and the reports of the malformed packets between them.
    std::vector<std::string> expected;
    for (const Sent& s : sent) {
        if (s.reportBefore != nullptr) expected.push_back(s.reportBefore);
        if (s.shownAs != nullptr) expected.push_back(s.shownAs);
    }
    ASSERT_TRUE(view.waitForLines(names.size() * expected.size())) << view.output();
    view.interrupt();
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), names.size() * expected.size());
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string sender = "[" + std::to_string(getpid()) + "] ";
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string& line = lines[n * expected.size() + i];
            SCOPED_TRACE(line);
            EXPECT_TRUE(
                std::regex_search(line, std::regex(std::string("^") + kClockPattern + " ")));
            EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                                     [](char c) { return c >= 0 && c < 0x20 && c != 0; }));
            if (expected[i].back() == ' ') {
                EXPECT_NE(line.find(expected[i]), std::string::npos);
                EXPECT_NE(line.find(sender.substr(0, sender.size() - 1) + " ignored"),
                          std::string::npos);
            } else {
                EXPECT_EQ(line.substr(line.find(sender) + sender.size()), expected[i]);
            }
        }
    }
}

// A sender that floods the channel without pause takes no more than its turn: another one
// that connects later, and sends at a pace the listener keeps up with, has every text read
// before its socket's buffer fills, none dropped, under its own name.
TEST(DebugView, ASenderThatFloodsTheChannelStarvesNoOther) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    StartedProgram flooding =
        startProgram(hostCommandLine({{"log-forever", "4"}, {"sleep", "20000"}}), {},
                     dir.path("flood.out"), dir.path("flood.err"));
    ASSERT_TRUE(view.waitForLines(1)) << view.errors();
    // Four hundred kilobytes in all, twice what the socket's buffer holds.
    constexpr int kTexts = 100;
    Scenario paced;
    for (int i = 0; i < kTexts; ++i) {
        paced.push_back({"log-s", "info", "%s", std::string(4000, 'p')});
        paced.push_back({"sleep", "2"});
    }
    const HostRun pacedRun = runLingeringHost(paced);
    ASSERT_TRUE(ranCleanly(pacedRun));
    const std::string header = "scenario_host[" + std::to_string(pacedRun.pid) + "] ";
    const auto isPaced = [&] {
        const Lines lines = view.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(header) != std::string::npos;
        });
    };
    EXPECT_TRUE(eventually([&] { return isPaced() == kTexts; }, "every paced text"))
        << isPaced() << " of " << kTexts;
    // Nor does the flood keep Ctrl-C from ending the listener.
    const HostRun stopped = view.interrupt();
    EXPECT_FALSE(stopped.timedOut);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errors;
    flooding.signal(SIGKILL);
    HostRun floodRun;
    waitForProgram(flooding, floodRun);
}

// The clock time of a plain entry, in milliseconds since midnight.
long clockMilliseconds(const std::string& line) {
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &hours, &minutes, &seconds, &milliseconds) != 4) {
        return -1;
    }
    return ((hours * 60L + minutes) * 60 + seconds) * 1000 + milliseconds;
}

// A listener stopped with Ctrl-Z while a host logs, and resumed once that host has exited:
// each entry shows the time its text was logged, not when it was read, and the name that
// the sender gave when it connected, though it is gone by the time it is read.
TEST(DebugView, AStoppedListenerShowsWhenEachTextWasLoggedAndWhoLoggedIt) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    view.pause();
    const HostRun host = runHost({{"log", "info", "first"},
                                  {"sleep", "700"},
                                  {"log", "info", "second"},
                                  {"sleep", "700"},
                                  {"log", "info", "third"}});
    ASSERT_TRUE(ranCleanly(host));
    view.resume();
    ASSERT_TRUE(view.waitForLines(3)) << view.output();
    view.interrupt();
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), 3u) << view.output();
    const char* texts[] = {"[INFO] first", "[INFO] second", "[INFO] third"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(isEntry(lines[i], "scenario_host", host.pid, texts[i])) << lines[i];
    }
    // Midnight between two texts would only make the gap look negative.
    const long gap = clockMilliseconds(lines[2]) - clockMilliseconds(lines[0]);
    EXPECT_TRUE(gap >= 1400 || gap < 0) << "logged " << gap << " ms apart:\n" << view.output();
}

// A listener stopped while a host sends a burst misses what its queue cannot hold: it says
// how many, in their place and as the host closes its log, so that what it shows and what
// it says it missed add up to what was sent.
// What a stopped listener missed is counted exactly, text for text, and told of: by the
// next packet that gets through, and at the latest when the host closes its log or exits,
// which waits a bounded time for room for that report; a host that has gone before the
// listener goes on left its report in the room that its texts keep for it. In text and in
// JSON, and said in one line at the end, as tcpdump says what it dropped.
TEST(DebugView, WhatAStoppedListenerMissedIsCountedExactlyAndShown) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    enum class Resumed { kBeforeTheEnd, kWhileItEnds, kAfterTheHostHasGone };
    struct Case {
        const char* name;
        Resumed resumed;
        Step end;
    };
    const Case cases[] = {
        {"resumed before the host closes its log", Resumed::kBeforeTheEnd, {"deinit"}},
        {"resumed while the host closes its log", Resumed::kWhileItEnds, {"deinit"}},
        {"resumed while the host exits", Resumed::kWhileItEnds, {"exit"}},
        {"resumed once the host has closed its log and exited",
         Resumed::kAfterTheHostHasGone,
         {"deinit"}},
        {"resumed once the host has exited", Resumed::kAfterTheHostHasGone, {"exit"}},
    };
    const std::regex textReport("([0-9]+) texts? from scenario_host\\[[0-9]+\\] dropped$");
    for (const bool json : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", in JSON" : ", in text"));
            TempDir dir;
            RunningDebugView view(
                dir, json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
            ASSERT_TRUE(view.waitUntilListening()) << view.errors();
            view.pause();
            const std::string resumed = dir.path("resumed");
            constexpr int kSent = 20000;
            Scenario steps = {{"init", dir.path("log.html")},
                              {"log-burst", std::to_string(kSent)},
                              {"touch", dir.path("burst sent")}};
            if (c.resumed == Resumed::kBeforeTheEnd) steps.push_back({"wait-for-file", resumed});
            steps.push_back(c.end);
            StartedProgram host = startProgram(hostCommandLine(steps), {}, dir.path("host.out"),
                                               dir.path("host.err"));
            ASSERT_TRUE(
                eventually([&] { return access(dir.path("burst sent").c_str(), F_OK) == 0; },
                           "the host's burst"));
            HostRun hostRun;
            if (c.resumed == Resumed::kAfterTheHostHasGone) {
                waitForProgram(host, hostRun);
            } else if (c.resumed == Resumed::kWhileItEnds) {
                // Well inside the second that the host waits for room for its report.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            view.resume();
            if (c.resumed == Resumed::kBeforeTheEnd) {
                ASSERT_TRUE(view.waitUntilCaughtUp());
                std::ofstream(resumed).close();
            }
            if (c.resumed != Resumed::kAfterTheHostHasGone) waitForProgram(host, hostRun);
            ASSERT_EQ(hostRun.exitCode, 0) << readFile(dir.path("host.out"));
            ASSERT_TRUE(
                eventually([&] { return view.output().find("dropped") != std::string::npos; },
                           "a report of drops"));
            ASSERT_TRUE(view.waitUntilCaughtUp());
            const HostRun stopped = view.interrupt();
            long shown = 0, dropped = 0;
            for (const std::string& line : view.lines()) {
                std::smatch count;
                const size_t field = line.find("\"dropped\":");
                if (json && field != std::string::npos) {
                    dropped += std::stol(line.substr(field + 10));
                } else if (json && line.find("\"text\":") != std::string::npos) {
                    ++shown;
                } else if (!json && std::regex_search(line, count, textReport)) {
                    dropped += std::stol(count[1]);
                } else if (!json && line.find("] [INFO] burst ") != std::string::npos) {
                    ++shown;
                }
            }
            EXPECT_GT(dropped, 0) << "the queue never filled";
            EXPECT_EQ(shown + dropped, kSent) << shown << " shown, " << dropped << " dropped";
            EXPECT_NE(stopped.errors.find("daridav-debugview: " + std::to_string(shown) +
                                          " texts shown, " + std::to_string(dropped) +
                                          " dropped, from 1 sender\n"),
                      std::string::npos)
                << stopped.errors;
        }
    }
}

// A child forked while the host held texts for a full queue, and had counted drops: the
// child neither sends those texts again nor tells of those drops as its own, as it logs,
// closes its log and exits. Every text is shown once, or counted dropped once.
TEST(DebugView, AChildForkedAfterABurstSendsNoneOfItsParentsHeldTextsOrDrops) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir, {"--json"});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    view.pause();
    constexpr int kSent = 20000;
    StartedProgram host =
        startProgram(hostCommandLine({{"init", dir.path("log.html")},
                                      {"log-burst", std::to_string(kSent)},
                                      {"touch", dir.path("burst sent")},
                                      {"wait-for-file", dir.path("caught up")},
                                      {"fork-child-that-logs-and-closes", "the child's own"},
                                      {"deinit"}}),
                     {}, dir.path("host.out"), dir.path("host.err"));
    ASSERT_TRUE(eventually([&] { return access(dir.path("burst sent").c_str(), F_OK) == 0; },
                           "the host's burst"));
    view.resume();
    ASSERT_TRUE(view.waitUntilCaughtUp());
    std::ofstream(dir.path("caught up")).close();
    HostRun hostRun;
    waitForProgram(host, hostRun);
    ASSERT_EQ(hostRun.exitCode, 0) << readFile(dir.path("host.out"));
    const std::string out = readFile(dir.path("host.out"));
    const size_t childAt = out.find("child=");
    ASSERT_NE(childAt, std::string::npos) << out;
    const std::string childPid =
        "\"pid\":" + std::to_string(std::stol(out.substr(childAt + 6))) + ",";
    ASSERT_TRUE(eventually([&] { return view.output().find("dropped") != std::string::npos; },
                           "a report of drops"));
    view.interrupt();
    long dropped = 0, childsOwn = 0;
    std::set<int> shown;
    for (const std::string& line : view.lines()) {
        const size_t count = line.find("\"dropped\":");
        if (count != std::string::npos) {
            EXPECT_EQ(line.find(childPid), std::string::npos)
                << "the child told of drops: " << line;
            dropped += std::stol(line.substr(count + 10));
        }
        const size_t burst = line.find("[INFO] burst ");
        if (burst != std::string::npos) {
            EXPECT_EQ(line.find(childPid), std::string::npos) << "the child sent: " << line;
            EXPECT_TRUE(shown.insert(std::stoi(line.substr(burst + 13, 5))).second)
                << "shown twice: " << line.substr(0, 120);
        }
        if (line.find("the child's own") != std::string::npos) ++childsOwn;
    }
    EXPECT_EQ(childsOwn, 1);
    EXPECT_GT(dropped, 0) << "the queue never filled";
    EXPECT_EQ(static_cast<long>(shown.size()) + dropped, kSent)
        << shown.size() << " shown, " << dropped << " dropped";
}

// A fork while another thread waits to tell a stopped listener of drops, as it closes the
// log: the child, which has only the forking thread, unloads the library and is left no
// socket of it, for no send is under way in the child.
TEST(DebugView, AChildForkedWhileAnotherThreadWaitsToReportDropsKeepsNoSocketAtUnload) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    view.pause();
    const HostRun run = runHost({{"init", dir.path("log.html")},
                                 {"log-burst", "20000"},
                                 {"fork-while-another-thread-reports-drops"}});
    view.resume();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
}

// Ctrl-C while texts wait: in the senders' sockets, the whole listener stopped (Ctrl-Z); or
// taken in already, while its output was a pipe that nobody read, so that they wait in its
// own queue. It shows them all, and copies them, before it ends, rather than leaving them
// unread: a reader that starts reading at the Ctrl-C gets every one.
TEST(DebugView, WhatIsQueuedWhenItIsStoppedIsShownBeforeItEnds) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    // Few enough that the queues hold them all; more than the pipe and the listener's output
    // buffer hold, a thousand characters each.
    constexpr int kQueued = 300;
    for (const bool takenIn : {false, true}) {
        SCOPED_TRACE(takenIn ? "taken in by the listener" : "in the senders' sockets");
        TempDir dir;
        const std::string output = dir.path("view.out");
        int unread = -1;
        if (takenIn) {
            ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
            unread = open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(unread, 0);
        }
        StartedProgram view = startProgram({DARIDAV_DEBUGVIEW, "--output", dir.path("copy")}, {},
                                           output, dir.path("view.err"));
        ASSERT_TRUE(eventually(
            [&] {
                return readFile(dir.path("view.err")).find("listening on") != std::string::npos;
            },
            "the listener saying that it listens"));
        if (!takenIn) view.signal(SIGSTOP);
        Scenario steps = {{"log-burst", std::to_string(kQueued)}};
        if (takenIn) steps.push_back({"wait-until-sockets-are-read"});
        ASSERT_TRUE(ranCleanly(runLingeringHost(steps)));
        view.signal(SIGINT);
        if (!takenIn) view.signal(SIGCONT);
        std::string shown;
        if (takenIn) {
            const int flags = fcntl(unread, F_GETFL);
            ASSERT_EQ(fcntl(unread, F_SETFL, flags & ~O_NONBLOCK), 0);
            char buffer[65536];
            for (ssize_t got; (got = read(unread, buffer, sizeof buffer)) > 0;) {
                shown.append(buffer, static_cast<size_t>(got));
            }
            close(unread);
        }
        HostRun run;
        waitForProgram(view, run, 10);
        EXPECT_EQ(run.exitCode, 0) << readFile(dir.path("view.err"));
        if (!takenIn) shown = readFile(output);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), kQueued)
            << readFile(dir.path("view.err"));
        const std::string copy = readFile(dir.path("copy"));
        EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), kQueued);
    }
}

// Texts that a careless viewer would let drive the terminal, with how they are shown.
struct HostileText {
    const char* what;
    std::string text;
    std::string shown;
};

std::vector<HostileText> hostileTexts() {
    return {
        {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"screen clearing", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"carriage return hiding the start", "harmless\rEVIL", "harmless\\rEVIL"},
        {"backspaces", "abc\b\b\b", "abc\\x08\\x08\\x08"},
        {"tab and delete", "a\tb\x7f", "a\\tb\\x7f"},
        {"a backslash stays unambiguous", "C:\\x1b", "C:\\\\x1b"},
        {"a C1 control in UTF-8",
         "\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"bytes that are no UTF-8", "caf\xe9 \xff", "caf\\xe9 \\xff"},
        {"a surrogate, which UTF-8 cannot carry", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"printable UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
}

TEST(DebugView, NoByteThatCouldDriveTheTerminalIsShownRaw) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    using Case = HostileText;
    const std::vector<Case> cases = hostileTexts();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    Scenario steps;
    for (const Case& c : cases) steps.push_back({"log-s", "message", "%s", c.text});
    const HostRun host = runLingeringHost(steps);
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(view.waitForLines(cases.size()));
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(isEntry(lines[i], "scenario_host", host.pid, cases[i].shown)) << lines[i];
    }
}

TEST(DebugView, ShowsOnlyTheTextsThatTheFiltersLetThrough) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    // scenario_host_log4cpp's name, as the kernel keeps it, is cut to 15 characters.
    const HostRun first = runHost({{"sleep", "0"}});  // a pid that is gone, for --pid
    RunningDebugView byName(dir, {"--name=scenario_host"}, "name");
    ASSERT_TRUE(byName.waitUntilListening()) << byName.errors();

    const HostRun plain = runLingeringHost({{"log", "info", "from the host"}});
    const HostRun other = runLingeringHost({{"log", "info", "from the other host"}},
                                           {.program = DARIDAV_SCENARIO_HOST_LOG4CPP});
    ASSERT_TRUE(ranCleanly(plain));
    ASSERT_TRUE(ranCleanly(other));
    ASSERT_TRUE(byName.waitForLines(1));
    byName.interrupt();
    ASSERT_EQ(byName.lines().size(), 1u) << byName.output();
    EXPECT_TRUE(isEntry(byName.lines()[0], "scenario_host", plain.pid, "[INFO] from the host"));

    RunningDebugView filtered(dir, {"--match=needle", "--pid", std::to_string(first.pid)},
                              "filtered");
    ASSERT_TRUE(filtered.waitUntilListening()) << filtered.errors();
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "a needle"}})));
    filtered.interrupt();
    EXPECT_EQ(filtered.output(), "") << "another pid's text was shown";

    // Each --pid adds a process to those shown: the first of two is not forgotten.
    const std::string go = dir.path("go");
    StartedProgram shown = startProgram(
        hostCommandLine(
            {{"wait-for-file", go}, {"log", "info", "from the first pid"}, {"sleep", "200"}}),
        {}, dir.path("shown.out"), dir.path("shown.err"));
    RunningDebugView twoPids(
        dir, {"--pid", std::to_string(shown.pid()), "--pid", std::to_string(first.pid)},
        "two pids");
    ASSERT_TRUE(twoPids.waitUntilListening()) << twoPids.errors();
    std::ofstream(go).close();
    HostRun shownRun;
    waitForProgram(shown, shownRun);
    EXPECT_EQ(shownRun.exitCode, 0);
    ASSERT_TRUE(twoPids.waitForLines(1)) << twoPids.output();
    twoPids.interrupt();
    ASSERT_EQ(twoPids.lines().size(), 1u) << twoPids.output();
    EXPECT_TRUE(
        isEntry(twoPids.lines()[0], "scenario_host", shown.pid(), "[INFO] from the first pid"));
}

// Filters side by side, each in a listener of its own, on the same texts: a level lets
// through that level and worse, several --match options are alternatives, and filters of
// different kinds must all let a text through.
TEST(DebugView, EachFilterLetsThroughItsOwnTexts) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    const passwd* own = getpwuid(geteuid());
    ASSERT_NE(own, nullptr);
    const std::string ownUserName = own->pw_name;
    struct Case {
        std::vector<std::string> options;
        Lines shown;
    };
    const Lines all = {"[INFO] hay", "[WARN] a needle", "[ERR!] broken thing", "untagged needle"};
    const std::vector<Case> cases = {
        {{}, all},
        {{"--level=warn"}, {"[WARN] a needle", "[ERR!] broken thing"}},
        {{"--level", "error"}, {"[ERR!] broken thing"}},
        {{"--match=needle"}, {"[WARN] a needle", "untagged needle"}},
        {{"--match=needle", "--match", "broken"},
         {"[WARN] a needle", "[ERR!] broken thing", "untagged needle"}},
        {{"--level=warn", "--match=needle"}, {"[WARN] a needle"}},
        {{"--name=scenario_host"}, all},
        {{"--name=other", "--name", "scenario_host"}, all},
        {{"--name=other"}, {}},
        // The host's user, by number and by name, or another user.
        {{"--uid=" + std::to_string(geteuid())}, all},
        {{"-u", ownUserName}, all},
        {{"--uid=54321", "-u", std::to_string(geteuid())}, all},
        {{"--uid=54321"}, {}},
        // The short forms.
        {{"-l", "warn", "-m", "needle"}, {"[WARN] a needle"}},
        {{"-nscenario_host", "-p", "1"}, {}},
    };
    TempDir dir;
    std::vector<std::unique_ptr<RunningDebugView>> views;
    for (size_t i = 0; i < cases.size(); ++i) {
        views.push_back(
            std::make_unique<RunningDebugView>(dir, cases[i].options, "view" + std::to_string(i)));
        ASSERT_TRUE(views.back()->waitUntilListening()) << views.back()->errors();
    }
    // The unfiltered listener has shown the last text once every listener has had it.
    const HostRun host = runLingeringHost({{"log", "info", "hay"},
                                           {"log", "warn", "a needle"},
                                           {"log", "error", "broken thing"},
                                           {"log", "message", "untagged needle"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(views[0]->waitForLines(all.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.options.empty() ? "no filter" : c.options[0] + " ... " + c.options.back());
        ASSERT_TRUE(views[i]->waitForLines(c.shown.size()));
        views[i]->interrupt();
        const Lines lines = views[i]->lines();
        ASSERT_EQ(lines.size(), c.shown.size()) << views[i]->output();
        for (size_t line = 0; line < lines.size(); ++line) {
            EXPECT_TRUE(isEntry(lines[line], "scenario_host", host.pid, c.shown[line]))
                << lines[line];
        }
    }
}

TEST(DebugView, ColoursWarningsAndErrorsOnlyWhenAskedAndCopiesPlainEntriesToAFile) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    const std::string copy = dir.path("copy.txt");
    // What the copy held before stays: the entries are appended.
    std::ofstream(copy) << "an earlier run's entry\n";
    RunningDebugView view(dir, {"--color", "always", "--output", copy});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost(
        {{"log", "info", "fine"}, {"log", "warn", "careful"}, {"log", "error", "broken"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(view.waitForLines(3));
    view.interrupt();
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string dim = "\x1b[2m";
    const std::string plain = "\x1b[0m";
    EXPECT_EQ(lines[0].rfind(dim, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(plain + " [INFO] fine"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(plain + " \x1b[33m[WARN] careful" + plain), std::string::npos);
    EXPECT_NE(lines[2].find(plain + " \x1b[31m[ERR!] broken" + plain), std::string::npos);

    std::istringstream copied(readFile(copy));
    Lines copyLines;
    for (std::string line; std::getline(copied, line);) copyLines.push_back(line);
    ASSERT_EQ(copyLines.size(), 4u);
    EXPECT_EQ(copyLines[0], "an earlier run's entry");
    // The copy is read on other days: it carries the date whatever the screen shows.
    EXPECT_TRUE(isEntry(copyLines[2], "scenario_host", host.pid, "[WARN] careful", kIsoPattern))
        << copyLines[2];
    EXPECT_EQ(readFile(copy).find('\x1b'), std::string::npos);

    // Output that is no terminal gets no colour, and neither does --color never.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--color", "never"}}) {
        RunningDebugView uncoloured(dir, options, "uncoloured");
        ASSERT_TRUE(uncoloured.waitUntilListening()) << uncoloured.errors();
        ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "error", "broken"}})));
        ASSERT_TRUE(uncoloured.waitForLines(1));
        uncoloured.interrupt();
        EXPECT_EQ(uncoloured.output().find('\x1b'), std::string::npos);
    }
}

TEST(DebugView, TakesOptionsAsGnuProgramsDoAndRefusesWhatItDoesNotKnow) {
    const std::string usageStart = "Usage: daridav-debugview [OPTION]...\n";
    const std::string version = "daridav-debugview 1.0.0\n";
    struct Good {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Good> good = {
        {{"--help"}, usageStart},
        {{"-h"}, usageStart},
        {{"--version"}, version},
        {{"-V"}, version},
        {{"--ver"}, version},  // an unambiguous abbreviation
        {{"-jV"}, version},    // short options without a value, grouped
        // Values after "=" or as the next argument; every option before the one that ends it.
        {{"--pid=1", "--name", "init", "--time=iso", "--json", "--color", "never", "-V"}, version},
        {{"--match", "-V", "--output=/dev/null", "--time", "elapsed", "-V"}, version},
        {{"--name=fifteen_letters", "--level", "warn", "--system", "-V"}, version},
        {{"-p", "1", "-u", "0", "-n", "init", "-m", "x", "-l", "warn", "-o", "/dev/null", "-j",
          "-V"},
         version},
        {{"--uid=root", "-u0", "-V"}, version},
        {{"-V", "--"}, version},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.arguments[0] + " ... " + c.arguments.back());
        const HostRun run = runProgram(c.arguments, {.program = DARIDAV_DEBUGVIEW});
        EXPECT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output.substr(0, c.output.size()), c.output);
    }
    const HostRun help = runProgram({"-h"}, {.program = DARIDAV_DEBUGVIEW});
    for (const char* option :
         {"-p, --pid",  "-u, --uid",     "-n, --name",      "-m, --match", "-l, --level",
          "--system",   "-o, --output",  "--color",         "--time",      "-j, --json",
          "-h, --help", "-V, --version", "--time=iso",      "| jq",        "SIGHUP",
          "NO_COLOR",   "TERM",          "XDG_RUNTIME_DIR", "Exit",        "dropped"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }

    // Each refused with one line that names the argument and what was wrong with it.
    struct Wrong {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Wrong> wrong = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        // The start of more than one option, with each of them.
        {{"--j"}, "option --j is ambiguous: --json, --journal"},
        {{"--s=1"}, "option --s is ambiguous: --system, --syslog"},
        {{"-x"}, "unknown option -x"},
        {{"--pid"}, "--pid needs a value"},
        {{"--pid", "abc"}, "--pid needs a process id, not abc"},
        {{"--pid=abc"}, "--pid needs a process id, not abc"},
        {{"--pid=0"}, "--pid needs a process id, not 0"},
        {{"-p"}, "-p needs a value"},
        {{"--uid"}, "--uid needs a value"},
        {{"--uid=no such user"}, "--uid needs a user id or the name of a user, not no such user"},
        {{"-u", "-1"}, "--uid needs a user id or the name of a user, not -1"},
        {{"--name"}, "--name needs a value"},
        {{"--name=sixteen_letters_"}, "--name needs a program name of 1 to 15 characters"},
        {{"--match="}, "--match needs a text to look for"},
        {{"--level=info"}, "--level takes warn or error, not info"},
        {{"--system=yes"}, "--system takes no value"},
        {{"--color", "sometimes"}, "--color takes auto, always or never, not sometimes"},
        {{"--color=sometimes"}, "--color takes auto, always or never, not sometimes"},
        {{"--time=week"}, "--time takes clock, iso or elapsed, not week"},
        {{"--time"}, "--time needs a value"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--help=me"}, "--help takes no value"},
        {{"stray"}, "unexpected argument stray"},
        {{"--", "--version"}, "unexpected argument --version"},
        {{"--pid", "1", "extra"}, "unexpected argument extra"},
    };
    for (const Wrong& c : wrong) {
        SCOPED_TRACE(c.arguments[0] + " ... " + c.arguments.back());
        const HostRun run = runProgram(c.arguments, {.program = DARIDAV_DEBUGVIEW});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("daridav-debugview: " + c.says, 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("(try --help)"), std::string::npos) << run.errors;
    }
}

// The seconds that a time as the listener shows it stands for: of the day, since the epoch or
// since the start, with their fraction.
double shownSeconds(const std::string& shown, const char* pattern) {
    if (pattern == kElapsedPattern) return std::stod(shown);
    const size_t fraction = shown.find('.');
    const double milliseconds = std::stod(shown.substr(fraction + 1, 3)) / 1000;
    if (pattern == kIsoPattern) return static_cast<double>(isoSeconds(shown)) + milliseconds;
    const double ofTheDay = std::stoi(shown.substr(0, 2)) * 3600 +
                            std::stoi(shown.substr(3, 2)) * 60 + std::stoi(shown.substr(6, 2));
    return ofTheDay + milliseconds;
}

TEST(DebugView, ShowsTheTimeOfDayTheFullDateOrTheSecondsSinceItStarted) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    // Zones with a half-hour offset and no summer time, east and west of UTC, so that the
    // offset shown is known.
    struct Case {
        std::vector<std::string> options;
        const char* pattern;
        const char* zone = "TZ=Asia/Kolkata";
        const char* offset = "+05:30";
    };
    const std::vector<Case> cases = {
        {{}, kClockPattern},
        {{"--time=clock"}, kClockPattern},
        {{"--time", "iso"}, kIsoPattern},
        {{"--time", "iso"}, kIsoPattern, "TZ=NST3:30", "-03:30"},
        {{"--time=elapsed"}, kElapsedPattern},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options.back() + " " + c.zone);
        RunningDebugView view(dir, c.options, "view", {c.zone});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        const time_t before = time(nullptr);
        // A second apart: each entry shows its own time, not the first one's.
        const HostRun host =
            runLingeringHost({{"log", "info", "one"}, {"sleep", "1100"}, {"log", "info", "two"}});
        ASSERT_TRUE(ranCleanly(host));
        ASSERT_TRUE(view.waitForLines(2));
        const time_t after = time(nullptr);
        view.interrupt();
        const Lines lines = view.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(isEntry(lines[0], "scenario_host", host.pid, "[INFO] one", c.pattern))
            << lines[0];
        EXPECT_TRUE(isEntry(lines[1], "scenario_host", host.pid, "[INFO] two", c.pattern))
            << lines[1];
        const std::string first = lines[0].substr(0, lines[0].find(' '));
        const std::string second = lines[1].substr(0, lines[1].find(' '));
        if (c.pattern == kIsoPattern) {
            EXPECT_EQ(first.substr(first.size() - 6), c.offset);
            EXPECT_GE(isoSeconds(first), before);
            EXPECT_LE(isoSeconds(first), after);
        } else if (c.pattern == kElapsedPattern) {
            // Seconds since the listener started: a few at most.
            EXPECT_LT(std::stod(first), 30.0);
        }
        double apart = shownSeconds(second, c.pattern) - shownSeconds(first, c.pattern);
        // Times of day a second apart across midnight.
        if (c.pattern == kClockPattern && apart < 0) apart += 24 * 60 * 60;
        EXPECT_GE(apart, 1.0) << first << " then " << second;
        EXPECT_LT(apart, 10.0) << first << " then " << second;
    }
}

TEST(DebugView, JsonLinesCarryEveryTextExactlyAndAlwaysParse) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    struct Sent {
        std::string call;  // the host's message call
        std::string text;  // as received: the call's tag, then the message
        std::string parsedLevel;
    };
    std::vector<Sent> sent = {
        {"info", "[INFO] fine", "info"},
        {"warn", "[WARN] \"quoted\" and \\ back", "warn"},
        {"error", "[ERR!] broken\nacross lines", "error"},
        {"message", "untagged", "None"},
        // A tag counts only at the start.
        {"message", "see [ERR!] below", "None"},
        {"message", "then [WARN] too", "None"},
        {"message", "", "None"},
    };
    for (const HostileText& hostile : hostileTexts()) {
        sent.push_back({"message", hostile.text, "None"});
    }
    TempDir dir;
    const std::string copy = dir.path("copy.json");
    RunningDebugView view(dir, {"--json", "--output", copy});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    Scenario steps;
    for (const Sent& s : sent) {
        // The tag comes from the call; the host hands over only the message.
        const size_t tag = s.call == "message" ? 0 : std::string("[INFO] ").size();
        steps.push_back({"log-s", s.call, "%s", s.text.substr(tag)});
    }
    const HostRun host = runLingeringHost(steps);
    ASSERT_TRUE(ranCleanly(host));
    // A program whose name is no UTF-8 has it as an array of its bytes too.
    const HostRun renamed =
        runLingeringHost({{"set-program-name", "\xff\xfe"}, {"log", "info", "renamed"}});
    ASSERT_TRUE(ranCleanly(renamed));
    ASSERT_TRUE(view.waitForLines(sent.size() + 1));
    view.interrupt();
    EXPECT_EQ(readFile(copy), view.output());

    // Python's own parser, reading the output as the strict UTF-8 that JSON is; a text that
    // is not UTF-8 comes as an array of its bytes.
    const std::string parse =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
        "    e = json.loads(line)\n"
        "    t = e['text']\n"
        "    b = t.encode('utf-8') if isinstance(t, str) else bytes(t)\n"
        "    p = json.dumps(e['program'], separators=(',', ':'))\n"
        "    print(e['pid'], p, e['level'], e['cut'], e['time'], b.hex())\n";
    const HostRun parsed = runProgram({"-c", parse, dir.path("view.out")}, {.program = "python3"});
    ASSERT_TRUE(ranCleanly(parsed));
    std::istringstream entries(parsed.output);
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.text);
        std::string pid, program, level, cut, time, hex;
        ASSERT_TRUE(entries >> pid >> program >> level >> cut >> time);
        if (!s.text.empty()) entries >> hex;
        std::string expectedHex;
        for (const char c : s.text) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
            expectedHex += byte;
        }
        EXPECT_EQ(pid, std::to_string(host.pid));
        EXPECT_EQ(program, "\"scenario_host\"");
        EXPECT_EQ(level, s.parsedLevel);
        EXPECT_EQ(cut, "False");
        EXPECT_TRUE(std::regex_match(time, std::regex(kIsoPattern))) << time;
        EXPECT_EQ(hex, expectedHex);
    }
    std::string pid, program;
    ASSERT_TRUE(entries >> pid >> program);
    EXPECT_EQ(pid, std::to_string(renamed.pid));
    EXPECT_EQ(program, "[255,254]");
}

TEST(DebugView, AReaderThatGoesAwayEndsItQuietlyWithItsSocketRemoved) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    const std::string listeners = RuntimeDirectory::folder() + "/*.sock";
    const std::string view = std::string("'") + DARIDAV_DEBUGVIEW + "'";
    struct Case {
        const char* what;
        std::string reader;
        int texts;  // sent once it listens
        std::string output;
    };
    const std::vector<Case> cases = {
        {"| head -n 2, texts flowing", "head -n 2", 5, "2 lines"},
        // Nothing is ever written: only watching standard output can tell.
        {"a reader that leaves while nothing is sent",
         "{ for i in $(seq 1000); do compgen -G '" + listeners +
             "' >/dev/null && exit 0; sleep 0.01; done; exit 1; }",
         0, "0 lines"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = dir.path("pipeline.out");
        const std::string errors = dir.path("pipeline.err");
        StartedProgram pipeline =
            startProgram({"bash", "-c",
                          "set -o pipefail; " + view + " | " + c.reader +
                              " | wc -l | sed 's/$/ lines/'; echo \"status ${PIPESTATUS[*]}\""},
                         {}, output, errors);
        ASSERT_TRUE(
            eventually([&] { return readFile(errors).find("listening on") != std::string::npos; },
                       "the listener saying that it listens"));
        if (c.texts > 0) {
            Scenario steps;
            for (int i = 0; i < c.texts; ++i) steps.push_back({"log", "info", "text"});
            ASSERT_TRUE(ranCleanly(runLingeringHost(steps)));
        }
        HostRun run;
        waitForProgram(pipeline, run, 20);
        EXPECT_FALSE(run.timedOut) << "the listener went on after its reader had gone";
        EXPECT_EQ(readFile(output), c.output + "\nstatus 0 0 0 0\n");
        // Quietly: its one line saying where it listens, and nothing about the pipe.
        const std::string said = readFile(errors);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(RuntimeDirectory::listenerSockets(), std::vector<std::string>{});
    }
}

// A reader that has gone without a trace that can be watched: only the next write tells,
// with EPIPE, which must end the listener quietly rather than kill it with SIGPIPE.
TEST(DebugView, AWriteToAReaderThatHasGoneEndsItQuietlyToo) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    const std::string errors = dir.path("view.err");
    StartedProgram view = startProgram(
        hostCommandLine({{"stdout-to-a-socket-that-reads-nothing"}, {"exec", DARIDAV_DEBUGVIEW}}),
        {}, dir.path("view.out"), errors);
    ASSERT_TRUE(
        eventually([&] { return readFile(errors).find("listening on") != std::string::npos; },
                   "the listener saying that it listens"));
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "unread"}})));
    HostRun run;
    waitForProgram(view, run, 20);
    EXPECT_EQ(run.termSignal, 0) << "killed by a signal";
    EXPECT_EQ(run.exitCode, 0);
    const std::string said = readFile(errors);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(RuntimeDirectory::listenerSockets(), std::vector<std::string>{});
}

TEST(DebugView, SaysWhatFailedWhenItCannotTakeCtrlCAsInput) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    const HostRun run = runHost({{"refuse-signalfd"}, {"exec", DARIDAV_DEBUGVIEW}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("signalfd: Too many open files"), std::string::npos) << run.errors;
    EXPECT_EQ(RuntimeDirectory::listenerSockets(), std::vector<std::string>{});
}

// Listeners side by side, as tail -f and journalctl -f run: each hears every text, in the
// order it was sent.
TEST(DebugView, SeveralListenersEachHearEveryTextInOrder) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView first(dir, {}, "first");
    RunningDebugView second(dir, {"--json"}, "second");
    ASSERT_TRUE(first.waitUntilListening()) << first.errors();
    ASSERT_TRUE(second.waitUntilListening()) << second.errors();
    ASSERT_EQ(RuntimeDirectory::listenerSockets().size(), 2u);
    Scenario steps;
    for (int i = 0; i < 50; ++i) steps.push_back({"log", "info", "text " + std::to_string(i)});
    const HostRun host = runLingeringHost(steps);
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(first.waitForLines(50)) << first.output();
    ASSERT_TRUE(second.waitForLines(50)) << second.output();
    EXPECT_EQ(first.interrupt().exitCode, 0);
    EXPECT_EQ(second.interrupt().exitCode, 0);
    const Lines plain = first.lines();
    const Lines json = second.lines();
    ASSERT_EQ(plain.size(), 50u);
    ASSERT_EQ(json.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        const std::string text = "[INFO] text " + std::to_string(i);
        EXPECT_TRUE(isEntry(plain[i], "scenario_host", host.pid, text)) << plain[i];
        EXPECT_NE(json[i].find("\"text\":\"" + text + "\""), std::string::npos) << json[i];
    }
}

// Listeners that start and stop side by side: one that stops removes the folder it leaves
// empty, and one that starts removes the sockets that refuse it, just as the other is about
// to bind and to listen. The other listens all the same, and hosts reach it.
TEST(DebugView, ListensAndIsHeardWhateverAListenerBesideItDoesMeanwhile) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
#ifdef DARIDAV_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' runtime must be the first library preloaded";
#endif
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "the system's channel" : "the user's channel");
        if (system && geteuid() != 0) continue;
        TempDir dir;
        RunningDebugView view(
            dir, system ? std::vector<std::string>{"--system"} : std::vector<std::string>{}, "view",
            {std::string("LD_PRELOAD=") + DARIDAV_RIVAL_LISTENER});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        const HostRun host = runLingeringHost({{"log", "info", "heard"}});
        ASSERT_TRUE(ranCleanly(host));
        ASSERT_TRUE(view.waitForLines(1)) << view.output();
        EXPECT_EQ(view.interrupt().exitCode, 0);
        EXPECT_NE(view.lines()[0].find("[INFO] heard"), std::string::npos) << view.output();
    }
}

// A listener that has stopped taking connections, its queue of them full, holds up neither
// a new listener, whose look for dead listeners' sockets must not wait to get in, nor a
// host, whose texts the new one hears.
TEST(DebugView, AListenerWhoseQueueIsFullHoldsUpNoOtherListenerAndNoHost) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    std::string socketPath;
    const int listening = bindChannelSocket(true, &socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    std::vector<int> waiting;
    for (;;) {
        const int sender =
            socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        waiting.push_back(sender);
        if (connect(sender, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
    }
    RunningDebugView second(dir, {}, "second");
    ASSERT_TRUE(second.waitUntilListening()) << second.errors();
    const HostRun host = runLingeringHost({{"log", "info", "heard"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(second.waitForLines(1)) << second.output();
    EXPECT_EQ(second.interrupt().exitCode, 0);
    EXPECT_TRUE(isEntry(second.lines()[0], "scenario_host", host.pid, "[INFO] heard"));
    for (const int sender : waiting) close(sender);
    close(listening);
    EXPECT_TRUE(std::filesystem::exists(socketPath)) << "a live listener's socket was removed";
    unlink(socketPath.c_str());
}

// The socket of a listener that died is removed as the next one starts; a live socket of
// another kind, or a file, of that name is left alone.
TEST(DebugView, RemovesOnlyTheSocketsOfListenersThatDied) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    std::string dead;
    close(bindChannelSocket(false, &dead));  // the socket file stays, with nobody behind it
    const std::string file = RuntimeDirectory::folder() + "/1-0.sock";
    std::ofstream(file).close();
    const std::string otherKind = RuntimeDirectory::folder() + "/2-0.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, otherKind.c_str());
    const int other = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    {
        RunningDebugView view(dir);
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        EXPECT_FALSE(std::filesystem::exists(dead));
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_TRUE(std::filesystem::exists(otherKind));
        EXPECT_EQ(view.interrupt().exitCode, 0);
    }
    close(other);
    unlink(otherKind.c_str());
    unlink(file.c_str());
}

TEST(DebugView, RootWithoutARuntimeDirectoryGetsOneMadeAndListens) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    const std::string runtime = "/run/user/" + std::to_string(geteuid());
    ASSERT_FALSE(std::filesystem::exists(runtime)) << "the private /run/user is not empty";
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    struct stat status {};
    ASSERT_EQ(stat(runtime.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(view.interrupt().exitCode, 0);
}

TEST(DebugView, AnotherUserWithoutARuntimeDirectoryIsToldWhatIsMissing) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    const BuildForNobody build;
    const HostRun run =
        runProgram({"--reuid", "65534", "--regid", "65534", "--clear-groups", build.debugView},
                   {.program = "setpriv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("/run/user/65534 does not exist"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("systemd-logind"), std::string::npos) << run.errors;
}

// Whether the listener shows a text of this sender, with the uid as --system shows it.
bool showsWithUid(const Lines& lines, pid_t pid, uid_t uid, const std::string& text) {
    const std::string entry =
        "scenario_host[" + std::to_string(pid) + "] uid=" + std::to_string(uid) + " " + text;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > entry.size() && line.substr(line.size() - entry.size()) == entry;
    });
}

// Root's system listener hears a host of every user, each with the uid that the kernel
// gives; a user's own listener hears only that user's hosts.
TEST(DebugView, RootsSystemListenerHearsEveryUsersHostsAndAUsersListenerOnlyItsOwn) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    TempDir dir;
    // nobody's runtime directory, as logind would make it.
    const std::string nobodysRuntime = "/run/user/65534";
    ASSERT_EQ(mkdir(nobodysRuntime.c_str(), 0700), 0);
    ASSERT_EQ(chown(nobodysRuntime.c_str(), 65534, 65534), 0);
    const std::string asNobody = "XDG_RUNTIME_DIR=" + nobodysRuntime;

    RunningDebugView system(dir, {"--system"}, "system");
    RunningDebugView roots(dir, {}, "root");
    const BuildForNobody build;
    std::vector<std::string> nobodysView = kAsNobody;
    nobodysView.push_back(build.debugView);
    StartedProgram nobodys =
        startProgram(nobodysView, {asNobody}, dir.path("nobody.out"), dir.path("nobody.err"));
    ASSERT_TRUE(system.waitUntilListening()) << system.errors();
    ASSERT_TRUE(roots.waitUntilListening()) << roots.errors();
    ASSERT_TRUE(eventually(
        [&] { return readFile(dir.path("nobody.err")).find("listening on") != std::string::npos; },
        "nobody's listener"))
        << readFile(dir.path("nobody.err"));
    struct stat folder {};
    ASSERT_EQ(stat("/run/daridav", &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);

    const HostRun rootsHost = runLingeringHost({{"log", "info", "from root"}});
    const HostRun nobodysHost = runLingeringHost(
        {{"log", "info", "from nobody"}},
        {.program = build.host, .environment = {asNobody, build.library}, .prefix = kAsNobody});
    ASSERT_TRUE(ranCleanly(rootsHost));
    ASSERT_TRUE(ranCleanly(nobodysHost));
    ASSERT_TRUE(system.waitForLines(2)) << system.output();
    ASSERT_TRUE(roots.waitForLines(1)) << roots.output();
    ASSERT_TRUE(eventually([&] { return !readFile(dir.path("nobody.out")).empty(); },
                           "nobody's listener's entry"));
    EXPECT_EQ(system.interrupt().exitCode, 0);
    EXPECT_EQ(roots.interrupt().exitCode, 0);
    nobodys.signal(SIGINT);
    HostRun nobodysRun;
    waitForProgram(nobodys, nobodysRun);
    EXPECT_EQ(nobodysRun.exitCode, 0);

    EXPECT_TRUE(showsWithUid(system.lines(), rootsHost.pid, 0, "[INFO] from root"))
        << system.output();
    EXPECT_TRUE(showsWithUid(system.lines(), nobodysHost.pid, 65534, "[INFO] from nobody"))
        << system.output();
    ASSERT_EQ(roots.lines().size(), 1u) << roots.output();
    EXPECT_TRUE(isEntry(roots.lines()[0], "scenario_host", rootsHost.pid, "[INFO] from root"));
    const std::string nobodysOutput = readFile(dir.path("nobody.out"));
    EXPECT_EQ(nobodysOutput.find("from root"), std::string::npos) << nobodysOutput;
    EXPECT_NE(nobodysOutput.find("from nobody"), std::string::npos) << nobodysOutput;
}

// The user's channel is in XDG_RUNTIME_DIR, for the listener and the host alike, where that
// names a directory of the user's that nobody else may enter; anywhere else, the variable
// could send the user's texts to another user, and /run/user/UID stands instead.
TEST(DebugView, TheUsersChannelIsInXdgRuntimeDirWhereThatIsTheUsersPrivateDirectory) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    struct Case {
        const char* what;
        mode_t mode;
        bool honoured;
    };
    for (const Case& c : {Case{"private", 0700, true}, Case{"open to all", 0755, false}}) {
        SCOPED_TRACE(c.what);
        const std::string runtime = dir.path(std::string("runtime ") + c.what);
        ASSERT_EQ(mkdir(runtime.c_str(), c.mode), 0);
        ASSERT_EQ(chmod(runtime.c_str(), c.mode), 0);
        const std::string variable = "XDG_RUNTIME_DIR=" + runtime;
        RunningDebugView view(dir, {}, c.what, {variable});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        const std::string folder =
            c.honoured ? runtime + "/daridav-debug" : RuntimeDirectory::folder();
        EXPECT_NE(view.errors().find("listening on " + folder + "/"), std::string::npos)
            << view.errors();
        const HostRun host =
            runLingeringHost({{"log", "info", "heard"}}, {.environment = {variable}});
        ASSERT_TRUE(ranCleanly(host));
        ASSERT_TRUE(view.waitForLines(1)) << view.output();
        EXPECT_EQ(view.interrupt().exitCode, 0);
    }
}

// Started by socket activation, as systemd's user socket unit starts it, the listener takes
// the socket that it is handed, which hosts find like any listener's, and leaves it to the
// manager that made it.
TEST(DebugView, StartedBySocketActivationListensOnTheSocketItIsHanded) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) {
        GTEST_SKIP() << "systemd-socket-activate is not installed";
    }
    RuntimeDirectory directory;
    TempDir dir;
    ASSERT_EQ(mkdir(RuntimeDirectory::folder().c_str(), 0700), 0);
    const std::string socket = RuntimeDirectory::folder() + "/daridav-debugview.sock";
    StartedProgram manager = startProgram(
        {"systemd-socket-activate", "--seqpacket", "--listen", socket, DARIDAV_DEBUGVIEW}, {},
        dir.path("view.out"), dir.path("view.err"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, "the socket"));
    const HostRun host = runLingeringHost({{"log", "info", "wakes it"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(eventually([&] { return !readFile(dir.path("view.out")).empty(); }, "an entry"))
        << readFile(dir.path("view.err"));
    manager.signal(SIGINT);
    HostRun run;
    waitForProgram(manager, run);
    EXPECT_EQ(run.exitCode, 0) << readFile(dir.path("view.err"));
    EXPECT_NE(readFile(dir.path("view.err")).find("listening on " + socket), std::string::npos)
        << readFile(dir.path("view.err"));
    EXPECT_TRUE(
        isEntry(readFile(dir.path("view.out")).substr(0, readFile(dir.path("view.out")).size() - 1),
                "scenario_host", host.pid, "[INFO] wakes it"))
        << readFile(dir.path("view.out"));
    EXPECT_TRUE(std::filesystem::exists(socket)) << "the manager's socket was removed";
    unlink(socket.c_str());
}

// A text of each level, an error of two lines among them, for the system's logs.
const Scenario kTextOfEachLevel = {{"log", "info", "fine"},
                                   {"log", "warn", "careful"},
                                   {"log", "error", "broken\nacross lines"},
                                   {"log", "message", "untagged"}};

// A systemd-journald of the test's own, on its private /run, keeping its journal there only.
class PrivateJournal {
  public:
    // settings: more lines of its [Journal] section.
    explicit PrivateJournal(const TempDir& dir, const std::string& settings = {}) {
        // Another journal's, earlier in this process: its sockets would refuse, its entries
        // would be read back.
        std::filesystem::remove_all("/run/systemd/journal");
        std::filesystem::remove_all("/run/log/journal");
        std::filesystem::create_directories("/run/systemd/journald.conf.d");
        std::ofstream("/run/systemd/journald.conf.d/test.conf")
            << "[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\n"
               "ForwardToKMsg=no\nForwardToConsole=no\nForwardToWall=no\n"
            << settings;
        journald_ =
            startProgram({kJournald}, {}, dir.path("journald.out"), dir.path("journald.err"));
    }
    ~PrivateJournal() {
        journald_.signal(SIGTERM);
        HostRun run;
        waitForProgram(journald_, run);
    }

    ::testing::AssertionResult waitUntilRunning() {
        return eventually([] { return std::filesystem::exists("/run/systemd/journal/socket"); },
                          "the journal's socket");
    }

    // The entries of one sender's, as journalctl gives them in JSON, one a line.
    static Lines entriesOf(const std::string& identifier) {
        const HostRun run = runProgram({"--directory=/run/log/journal", "--no-pager", "-o", "json",
                                        "SYSLOG_IDENTIFIER=" + identifier},
                                       {.program = "journalctl"});
        Lines lines;
        std::istringstream text(run.output);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // The fields of each of one sender's entries, read by Python's own JSON parser: the
    // Python expression fields of the entry e, printed as JSON, a line per entry.
    static HostRun fieldsOf(const std::string& identifier, const std::string& fields,
                            const TempDir& dir) {
        std::string entries;
        for (const std::string& line : entriesOf(identifier)) entries += line + "\n";
        std::ofstream(dir.path("entries.json")) << entries;
        const std::string parse =
            "import json, sys\n"
            "for line in open(sys.argv[1]):\n"
            "    e = json.loads(line)\n"
            "    print(json.dumps(" +
            fields + "))\n";
        return runProgram({"-c", parse, dir.path("entries.json")}, {.program = "python3"});
    }

    static constexpr char kJournald[] = "/lib/systemd/systemd-journald";

  private:
    StartedProgram journald_{-1};
};

// Tests of root's listener with a journald of their own, on their private channel, skip
// where that cannot be had.
#define DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN()                                                   \
    do {                                                                                       \
        DARIDAV_NEEDS_PRIVATE_CHANNEL();                                                       \
        if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root"; \
        if (access(PrivateJournal::kJournald, X_OK) != 0) {                                    \
            GTEST_SKIP() << "systemd is not installed";                                        \
        }                                                                                      \
        if (access("/etc/machine-id", R_OK) != 0) {                                            \
            GTEST_SKIP() << "no /etc/machine-id, which journald names its journal by";         \
        }                                                                                      \
    } while (false)

// --journal: one journal entry per text, a text of several lines whole, with its priority
// from its level, read back with journalctl. Root's system listener credits each entry to
// its host, a host of root's and one of nobody's, in the fields that journald fills from the
// kernel (_PID, _UID, _COMM), which no sender can forge; and names no source of its own.
TEST(DebugView, FeedsTheJournalOneEntryPerTextCreditedToItsHost) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    TempDir dir;
    PrivateJournal journal(dir);
    ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
    RunningDebugView view(dir, {"--system", "--journal"});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const BuildForNobody build;
    const HostRun rootsHost = runLingeringHost(kTextOfEachLevel);
    const HostRun nobodysHost = runLingeringHost(
        {{"log", "info", "from nobody"}},
        {.program = build.host, .environment = {build.library}, .prefix = kAsNobody});
    ASSERT_TRUE(ranCleanly(rootsHost));
    ASSERT_TRUE(ranCleanly(nobodysHost));
    ASSERT_TRUE(eventually([] { return PrivateJournal::entriesOf("scenario_host").size() == 5; },
                           "five entries in the journal"));
    EXPECT_EQ(view.interrupt().exitCode, 0);
    EXPECT_EQ(view.output(), "") << "the entries went to standard output too";
    const HostRun parsed = PrivateJournal::fieldsOf(
        "scenario_host",
        "[e['MESSAGE'], e['PRIORITY'], e['_PID'], e['_UID'], e['_COMM'], e['SYSLOG_PID'], "
        "'CODE_FILE' in e]",
        dir);
    ASSERT_TRUE(ranCleanly(parsed));
    const auto entry = [](const std::string& message, int priority, pid_t pid, uid_t uid) {
        const std::string p = "\"" + std::to_string(pid) + "\"";
        return "[\"" + message + "\", \"" + std::to_string(priority) + "\", " + p + ", \"" +
               std::to_string(uid) + "\", \"scenario_host\", " + p + ", false]\n";
    };
    const pid_t root = rootsHost.pid;
    EXPECT_EQ(parsed.output, entry("[INFO] fine", 6, root, 0) +
                                 entry("[WARN] careful", 4, root, 0) +
                                 entry("[ERR!] broken\\nacross lines", 3, root, 0) +
                                 entry("untagged", 5, root, 0) +
                                 entry("[INFO] from nobody", 6, nobodysHost.pid, 65534));
}

// Short-lived hosts (cron jobs, command-line tools) have mostly gone by the time their text
// is forwarded, the more so behind a listener held back meanwhile: each entry still carries
// its host's uid and gid in the fields that journald fills from the kernel, so that
// journalctl _UID= finds every one, with SYSLOG_PID and _PID or OBJECT_PID naming the host.
TEST(DebugView, EveryEntryOfAHostThatHasGoneStillCarriesItsUserInTheJournal) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    constexpr int kHosts = 30;
    const BuildForNobody build;
    const std::vector<std::string> asUser998 = {"setpriv", "--reuid", "998",
                                                "--regid", "998",     "--clear-groups"};
    for (const bool heldBack : {false, true}) {
        SCOPED_TRACE(heldBack ? "the listener held back while the hosts ran" : "at once");
        TempDir dir;
        PrivateJournal journal(dir);
        ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
        RunningDebugView view(dir, {"--system", "--journal"});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        if (heldBack) view.pause();
        std::set<std::string> hosts;
        for (int i = 0; i < kHosts; ++i) {
            const HostRun host = runHost(
                {{"log", "info", "job " + std::to_string(i)}},
                {.program = build.host, .environment = {build.library}, .prefix = asUser998});
            ASSERT_TRUE(ranCleanly(host));
            hosts.insert(std::to_string(host.pid));
        }
        if (heldBack) view.resume();
        const auto ofUser998 = [] {
            return runProgram(
                       {"--directory=/run/log/journal", "--no-pager", "-o", "json", "_UID=998"},
                       {.program = "journalctl"})
                .output;
        };
        ASSERT_TRUE(eventually(
            [&] {
                const std::string found = ofUser998();
                return std::count(found.begin(), found.end(), '\n') == kHosts;
            },
            "an entry of each host found by its uid"))
            << ofUser998();
        EXPECT_EQ(view.interrupt().exitCode, 0);
        // Each entry names its own host: by _PID while it ran, by OBJECT_PID once it had gone.
        std::ofstream(dir.path("entries.json")) << ofUser998();
        const HostRun parsed = runProgram(
            {"-c",
             "import json, sys\n"
             "for line in open(sys.argv[1]):\n"
             "    e = json.loads(line)\n"
             "    host = e['_PID'] if e['_PID'] == e['SYSLOG_PID'] else e.get('OBJECT_PID')\n"
             "    print(e['_GID'], e['SYSLOG_PID'] if host == e['SYSLOG_PID'] else 'none')\n",
             dir.path("entries.json")},
            {.program = "python3"});
        ASSERT_TRUE(ranCleanly(parsed));
        std::istringstream lines(parsed.output);
        std::set<std::string> named;
        for (std::string gid, host; lines >> gid >> host;) {
            EXPECT_EQ(gid, "998");
            named.insert(host);
        }
        EXPECT_EQ(named, hosts);
    }
}

// --journal while no journal runs: said once on standard error, the listener goes on, and
// once the journal is back it is told exactly how many entries it missed, within the
// longest pause between tries (five seconds), however long the journal was down: a pause
// that doubled at every refusal without a ceiling would leave it untold for longer than it
// was down.
TEST(DebugView, AJournalThatIsDownIsSaidOnceAndToldWhatItMissedWhenItIsBack) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    struct Case {
        const char* name;
        std::chrono::milliseconds down;
    };
    const Case cases[] = {
        {"down a moment", std::chrono::milliseconds(0)},
        {"down while the pause would have doubled past its ceiling", std::chrono::seconds(13)},
    };
    constexpr auto kLongestPause = std::chrono::seconds(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::remove_all("/run/systemd/journal");
        RunningDebugView view(dir, {"--journal"});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "missed 1"},
                                                 {"log", "info", "missed 2"},
                                                 {"log", "info", "missed 3"}})));
        // Named as the person who runs the listener looks for it.
        const std::string refusal =
            "daridav-debugview: the journal's socket /run/systemd/journal/socket refuses "
            "entries: ";
        ASSERT_TRUE(eventually([&] { return view.errors().find(refusal) != std::string::npos; },
                               "the listener saying that the journal refuses"))
            << view.errors();
        // A host logs every 100 ms all along, so that the listener tries again when it may.
        const std::string stop = dir.path("stop");
        StartedProgram paced =
            startProgram(hostCommandLine({{"log-paced-until", "1", "100", stop}}), {},
                         dir.path("paced.out"), dir.path("paced.err"));
        std::this_thread::sleep_for(c.down);
        PrivateJournal journal(dir);
        ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            eventually([&] { return !PrivateJournal::entriesOf("daridav-debugview").empty(); },
                       "the journal told of what it missed"));
        const auto untold = std::chrono::steady_clock::now() - back;
        EXPECT_LT(untold, kLongestPause + std::chrono::milliseconds(1500))
            << std::chrono::duration<double>(untold).count() << " s";
        std::ofstream(stop).close();
        HostRun pacedRun;
        waitForProgram(paced, pacedRun);
        ASSERT_TRUE(ranCleanly(pacedRun));
        const long sent = std::stol(readFile(dir.path("paced.out")).substr(16));
        const Lines reports = PrivateJournal::entriesOf("daridav-debugview");
        ASSERT_EQ(reports.size(), 1u);
        const std::string said = "\"MESSAGE\":\"daridav-debugview: ";
        const size_t count = reports[0].find(said);
        ASSERT_NE(count, std::string::npos) << reports[0];
        const long missed = std::stol(reports[0].substr(count + said.size()));
        EXPECT_NE(reports[0].find(" entries could not be delivered"), std::string::npos)
            << reports[0];
        // Every entry is in the journal or counted as missed, once.
        EXPECT_TRUE(eventually(
            [&] {
                return static_cast<long>(PrivateJournal::entriesOf("scenario_host").size()) ==
                       3 + sent - missed;
            },
            "the entries that were not missed"))
            << PrivateJournal::entriesOf("scenario_host").size() << " of " << 3 + sent
            << " delivered, " << missed << " missed";
        EXPECT_TRUE(
            eventually([&] { return view.output().empty(); }, "nothing on standard output"));
        // The listener's own word, credited to it and to no host.
        const HostRun credited = PrivateJournal::fieldsOf(
            "daridav-debugview", "[e['_PID'], 'OBJECT_PID' in e, 'SYSLOG_PID' in e]", dir);
        ASSERT_TRUE(ranCleanly(credited));
        EXPECT_EQ(credited.output, "[\"" + std::to_string(view.pid()) + "\", false, false]\n");
        EXPECT_EQ(view.interrupt().exitCode, 0);
        const std::string errors = view.errors();
        EXPECT_EQ(errors.find(refusal), errors.rfind(refusal)) << errors;
    }
}

// journald limits the entries of each service (each unit) on its own. Credited to their
// hosts, the entries of a host that bursts use up its own service's share only: another
// user's host in another service keeps every entry. The hosts run in services of the
// test's own, cgroups named as systemd names them.
TEST(DebugView, OneHostsBurstUsesUpOnlyItsOwnShareOfTheJournalsRateLimit) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    // Where journald may read a process's unit from, whichever way the machine mounts them.
    std::vector<std::string> hierarchies;
    for (const char* hierarchy :
         {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
        const std::string probe =
            std::string(hierarchy) + "/daridav-test-probe-" + std::to_string(getpid()) + ".service";
        if (access((std::string(hierarchy) + "/cgroup.procs").c_str(), W_OK) == 0 &&
            mkdir(probe.c_str(), 0755) == 0) {
            rmdir(probe.c_str());
            hierarchies.push_back(hierarchy);
        }
    }
    if (hierarchies.empty()) GTEST_SKIP() << "no cgroup can be made here";
    // Named for this run, which another test run beside it does not share.
    const std::string run = std::to_string(getpid());
    const std::string bursting = "/daridav-test-bursting-" + run + ".service";
    const std::string quiet = "/daridav-test-quiet-" + run + ".service";
    // Removed at the end, however the test ends, once the hosts in them are gone.
    struct Services {
        std::vector<std::string> made;
        ~Services() {
            for (auto made = this->made.rbegin(); made != this->made.rend(); ++made) {
                rmdir(made->c_str());
            }
        }
    } services;
    for (const std::string& hierarchy : hierarchies) {
        for (const std::string& service : {bursting, quiet}) {
            ASSERT_EQ(mkdir((hierarchy + service).c_str(), 0755), 0);
            services.made.push_back(hierarchy + service);
        }
    }
    TempDir dir;
    {
        PrivateJournal journal(dir, "RateLimitIntervalSec=30s\nRateLimitBurst=100\n");
        ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
        RunningDebugView view(dir, {"--system", "--journal"});
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        const BuildForNobody build;
        // Where nobody may look for the flag files too.
        const TempDir& flags = build.dir;
        const auto startIn = [&](const std::string& service, const std::string& name,
                                 Scenario steps, const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& environment) {
            steps.insert(steps.begin(), {"wait-for-file", flags.path(name + " moved")});
            steps.push_back({"sleep", "500"});
            std::vector<std::string> command = prefix;
            const std::vector<std::string> host = hostCommandLine(steps);
            command.insert(command.end(), host.begin(), host.end());
            if (!prefix.empty()) command[prefix.size()] = build.host;
            StartedProgram started = startProgram(command, environment, dir.path(name + ".out"),
                                                  dir.path(name + ".err"));
            for (const std::string& hierarchy : hierarchies) {
                std::ofstream(hierarchy + service + "/cgroup.procs") << started.pid() << "\n";
            }
            std::ofstream(flags.path(name + " moved")).close();
            return started;
        };
        StartedProgram burster = startIn(bursting, "bursting", {{"log-burst", "2000"}}, {}, {});
        HostRun burstRun;
        waitForProgram(burster, burstRun);
        EXPECT_EQ(burstRun.exitCode, 0) << readFile(dir.path("bursting.err"));
        Scenario twenty;
        for (int i = 0; i < 20; ++i)
            twenty.push_back({"log", "info", "quiet " + std::to_string(i)});
        StartedProgram quietHost = startIn(quiet, "quiet", twenty, kAsNobody, {build.library});
        HostRun quietRun;
        waitForProgram(quietHost, quietRun);
        EXPECT_EQ(quietRun.exitCode, 0) << readFile(dir.path("quiet.err"));
        const auto entriesOfPid = [](pid_t pid) {
            size_t count = 0;
            for (const std::string& entry : PrivateJournal::entriesOf("scenario_host")) {
                count +=
                    entry.find("\"_PID\":\"" + std::to_string(pid) + "\"") != std::string::npos;
            }
            return count;
        };
        EXPECT_TRUE(eventually([&] { return entriesOfPid(quietHost.pid()) == 20; },
                               "the quiet host's twenty entries"))
            << entriesOfPid(quietHost.pid());
        // journald scales the burst it allows by the free space: a few hundred, never all.
        EXPECT_LT(entriesOfPid(burster.pid()), 2000u) << "the burst was not limited";
        view.interrupt();
    }
}

// Every value that a unit file gives a setting, in order, with the runtime directory for %t.
Lines unitSettings(const std::string& unit, const std::string& name,
                   const std::string& runtimeDirectory = "") {
    Lines values;
    std::istringstream lines(readFile(std::string(DARIDAV_SYSTEMD_UNITS) + "/" + unit));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) != 0) continue;
        std::string value = line.substr(name.size() + 1);
        for (size_t at; (at = value.find("%t")) != std::string::npos;) {
            value.replace(at, 2, runtimeDirectory);
        }
        values.push_back(value);
    }
    return values;
}

std::string unitSetting(const std::string& unit, const std::string& name,
                        const std::string& runtimeDirectory) {
    const Lines values = unitSettings(unit, name, runtimeDirectory);
    return values.empty() ? std::string() : values.front();
}

Lines wordsOf(const std::string& text) {
    Lines words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The system calls that a SystemCallFilter= entry names: a call, or a group of systemd's
// (as `systemd-analyze syscall-filter` lists them), with the groups it names in turn.
void addSystemCalls(const std::string& entry, const std::map<std::string, Lines>& groups,
                    std::set<std::string>& calls) {
    if (entry.empty() || entry[0] != '@') {
        calls.insert(entry);
        return;
    }
    const auto group = groups.find(entry);
    if (group == groups.end()) return;
    for (const std::string& member : group->second) addSystemCalls(member, groups, calls);
}

// The process-wide part of a service's sandbox (the umask, its network, capabilities and
// system calls), applied as systemd applies it before the exec: the command that runs a
// program inside it, or none when the unit filters no system calls.
std::vector<std::string> sandboxOf(const std::string& service) {
#if defined(DARIDAV_UNDER_SANITIZER)
    // The sanitizers' runtimes make calls of their own (LeakSanitizer's ptrace at the exit)
    // that no unit would allow: the plain builds run the listener in the sandbox.
    (void)service;
    return {};
#endif
    const Lines filters = unitSettings(service, "SystemCallFilter");
    if (filters.empty()) return {};
    const HostRun listing =
        runProgram({"syscall-filter", "--no-pager"}, {.program = "/usr/bin/systemd-analyze"});
    EXPECT_EQ(listing.exitCode, 0) << listing.errors;
    std::map<std::string, Lines> groups;
    std::string group;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] == '@') {
            group = line;
        } else if (const Lines words = wordsOf(line); !words.empty() && words[0][0] != '#') {
            groups[group].push_back(words[0]);
        }
    }
    // An allow list, then the calls that a "~" list takes out of it.
    std::set<std::string> allowed;
    for (const std::string& filter : filters) {
        const bool denied = filter[0] == '~';
        std::set<std::string> named;
        for (const std::string& entry : wordsOf(denied ? filter.substr(1) : filter)) {
            addSystemCalls(entry, groups, named);
        }
        for (const std::string& call : named) {
            if (denied) {
                allowed.erase(call);
            } else {
                allowed.insert(call);
            }
        }
    }
    const auto joined = [](const auto& words) {
        std::string list;
        for (const std::string& word : words) list += (list.empty() ? "" : ",") + word;
        return list;
    };
    std::vector<std::string> sandbox = {DARIDAV_UNIT_SANDBOX, "--system-calls", joined(allowed)};
    const std::string umask = unitSetting(service, "UMask", "");
    if (!umask.empty()) sandbox.insert(sandbox.end(), {"--umask", umask});
    if (unitSetting(service, "PrivateNetwork", "") == "yes") sandbox.push_back("--private-network");
    const std::string capabilities = unitSetting(service, "CapabilityBoundingSet", "");
    if (!capabilities.empty()) {
        sandbox.insert(sandbox.end(), {"--capabilities", joined(wordsOf(capabilities))});
    }
    const std::string families = unitSetting(service, "RestrictAddressFamilies", "");
    if (!families.empty()) {
        sandbox.insert(sandbox.end(), {"--address-families", joined(wordsOf(families))});
    }
    if (unitSetting(service, "MemoryDenyWriteExecute", "") == "yes") {
        sandbox.push_back("--memory-deny-write-execute");
    }
    sandbox.push_back("--");
    return sandbox;
}

// The units that the package ships, their sockets handed over as systemd would (by
// systemd-socket-activate) and their ExecStart lines run as they stand, inside the
// process-wide part of their sandbox: each puts the texts in the journal, an entry per text
// with the priority of its level, credited to the host. With the --output that the README's
// drop-in adds, the system's copy is root's alone, and ExecReload's SIGHUP opens it again
// after a rotation.
TEST(DebugView, TheShippedUnitsFeedTheJournalWhenTheirSocketWakesThem) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    if (access("/usr/bin/systemd-socket-activate", X_OK) != 0 ||
        access(PrivateJournal::kJournald, X_OK) != 0) {
        GTEST_SKIP() << "systemd is not installed";
    }
    if (access("/etc/machine-id", R_OK) != 0) {
        GTEST_SKIP() << "no /etc/machine-id, which journald names its journal by";
    }
    const char* units[][2] = {
        {"user/daridav-debugview.socket", "user/daridav-debugview.service"},
        {"system/daridav-debugview-system.socket", "system/daridav-debugview-system.service"}};
    RuntimeDirectory runtime;
    const std::string runtimeDirectory = channel::userRuntimeDirectory().path;
    for (const auto& unit : units) {
        SCOPED_TRACE(unit[1]);
        TempDir dir;
        PrivateJournal journal(dir);
        ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
        const std::string socket = unitSetting(unit[0], "ListenSequentialPacket", runtimeDirectory);
        const std::string folder = socket.substr(0, socket.rfind('/'));
        const mode_t folderMode = std::stoul(unitSetting(unit[0], "DirectoryMode", ""), nullptr, 8);
        ASSERT_EQ(mkdir(folder.c_str(), folderMode), 0) << folder;
        ASSERT_EQ(chmod(folder.c_str(), folderMode), 0);
        std::vector<std::string> command = {"systemd-socket-activate", "--seqpacket", "--listen",
                                            socket};
        const std::vector<std::string> sandbox = sandboxOf(unit[1]);
        command.insert(command.end(), sandbox.begin(), sandbox.end());
        // The listener that this build made, in place of the installed one that the unit names.
        Lines start = wordsOf(unitSetting(unit[1], "ExecStart", runtimeDirectory));
        ASSERT_FALSE(start.empty());
        EXPECT_EQ(start[0], DARIDAV_INSTALLED_DEBUGVIEW);
        start[0] = DARIDAV_DEBUGVIEW;
        command.insert(command.end(), start.begin(), start.end());
        const std::string copy = dir.path("copy");
        command.insert(command.end(), {"--output", copy});
        StartedProgram manager =
            startProgram(command, {}, dir.path("view.out"), dir.path("view.err"));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, "the socket"));
        const HostRun host = runLingeringHost(kTextOfEachLevel);
        ASSERT_TRUE(ranCleanly(host));
        ASSERT_TRUE(
            eventually([] { return PrivateJournal::entriesOf("scenario_host").size() == 4; },
                       "four entries in the journal"))
            << readFile(dir.path("view.err"));
        const Lines entries = PrivateJournal::entriesOf("scenario_host");
        const std::string pid = "\"_PID\":\"" + std::to_string(host.pid) + "\"";
        const char* priorities[] = {"\"PRIORITY\":\"6\"", "\"PRIORITY\":\"4\"",
                                    "\"PRIORITY\":\"3\"", "\"PRIORITY\":\"5\""};
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_NE(entries[i].find(priorities[i]), std::string::npos) << entries[i];
            EXPECT_NE(entries[i].find(pid), std::string::npos) << entries[i];
        }
        struct stat copyStatus {};
        ASSERT_EQ(stat(copy.c_str(), &copyStatus), 0);
        if (unit[1] == std::string("system/daridav-debugview-system.service")) {
            EXPECT_EQ(copyStatus.st_mode & 0777, 0600u) << "a copy of every user's texts";
        }
        // logrotate's move, then ExecReload's signal: the next text goes to a new copy.
        ASSERT_EQ(rename(copy.c_str(), (copy + ".1").c_str()), 0);
        const Lines reload = wordsOf(unitSetting(unit[1], "ExecReload", ""));
        ASSERT_EQ(reload, Lines({"/bin/kill", "-HUP", "$MAINPID"}));
        manager.signal(SIGHUP);
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(copy); }, "a new copy"))
            << readFile(dir.path("view.err"));
        ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "after the reload"}})));
        EXPECT_TRUE(
            eventually([&] { return readFile(copy).find("after the reload") != std::string::npos; },
                       "the text after the reload in the new copy"))
            << readFile(dir.path("view.err"));
        manager.signal(SIGTERM);
        HostRun run;
        waitForProgram(manager, run);
        EXPECT_EQ(run.exitCode, 0) << readFile(dir.path("view.err"));
        EXPECT_EQ(readFile(dir.path("view.out")), "");
        unlink(socket.c_str());
        rmdir(folder.c_str());
    }
}

// A /dev/log of the test's own: /dev is overlaid, in the test's mount namespace, with a
// layer on the private /run, so that the machine's /dev is never touched.
class PrivateDevLog {
  public:
    PrivateDevLog() {
        std::filesystem::create_directories("/run/dev-upper");
        std::filesystem::create_directories("/run/dev-work");
        overlaid_ = mount("overlay", "/dev", "overlay", 0,
                          "lowerdir=/dev,upperdir=/run/dev-upper,workdir=/run/dev-work") == 0;
        if (overlaid_) unlink("/dev/log");
    }
    ~PrivateDevLog() {
        if (overlaid_) umount2("/dev", MNT_DETACH);
    }
    bool overlaid() const { return overlaid_; }

  private:
    bool overlaid_ = false;
};

// An rsyslogd of the test's own on that /dev/log, set up as Debian sets it up. What it
// receives goes to a file, a line per message: PRI|PROGRAMNAME|PROCID|MSG.
class PrivateSyslog {
  public:
    explicit PrivateSyslog(const TempDir& dir) {
        std::ofstream("/run/rsyslog.conf")
            << "global(workDirectory=\"/run\")\n"
               "module(load=\"imuxsock\" SysSock.Name=\"/dev/log\")\n"
               "template(name=\"fields\" type=\"string\" string=\"%pri%|%programname%|%procid%|"
               "%msg%\\n\")\n"
               "user.* action(type=\"omfile\" file=\""
            << kReceived << "\" template=\"fields\")\n";
        if (devLog_.overlaid()) {
            rsyslogd_ = startProgram(
                {kRsyslogd, "-n", "-f", "/run/rsyslog.conf", "-i", "/run/rsyslogd.pid"}, {},
                dir.path("rsyslogd.out"), dir.path("rsyslogd.err"));
        }
    }
    ~PrivateSyslog() {
        if (rsyslogd_.pid() > 0) {
            rsyslogd_.signal(SIGTERM);
            HostRun run;
            waitForProgram(rsyslogd_, run);
        }
    }

    ::testing::AssertionResult waitUntilRunning() {
        if (!devLog_.overlaid()) return ::testing::AssertionFailure() << "cannot overlay /dev";
        return eventually([] { return std::filesystem::exists("/dev/log"); }, "/dev/log");
    }

    static Lines received() {
        Lines lines;
        std::istringstream text(readFile(kReceived));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    static constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";
    static constexpr char kReceived[] = "/run/syslog.received";

  private:
    PrivateDevLog devLog_;
    StartedProgram rsyslogd_{-1};
};

// --syslog: one message per text, of facility user, in the local format that syslog(3)
// writes, with its priority from its level: rsyslogd files the sender's name as the program
// name and its pid as the process id, and the text as the message. A name with a blank,
// which would end the tag, is filed with "_" in its place.
TEST(DebugView, FeedsTheSyslogOneMessagePerTextWithItsPriorityAndSender) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    if (access(PrivateSyslog::kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed";
    TempDir dir;
    PrivateSyslog syslog(dir);
    ASSERT_TRUE(syslog.waitUntilRunning()) << readFile(dir.path("rsyslogd.err"));
    RunningDebugView view(dir, {"--syslog"});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost(kTextOfEachLevel);
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(eventually([] { return PrivateSyslog::received().size() == 4; },
                           "four messages in the syslog"))
        << readFile(PrivateSyslog::kReceived);
    const std::string blankName = dir.path("two words");
    std::filesystem::copy_file(DARIDAV_SCENARIO_HOST, blankName);
    const HostRun named = runLingeringHost(
        {{"log", "info", "named"}},
        {.program = blankName,
         .environment = {std::string("DARIDAV_SCENARIO_LIBRARY=") + DARIDAV_LIBRARY_FILE}});
    ASSERT_TRUE(ranCleanly(named));
    ASSERT_TRUE(eventually([] { return PrivateSyslog::received().size() == 5; },
                           "five messages in the syslog"))
        << readFile(PrivateSyslog::kReceived);
    EXPECT_EQ(view.interrupt().exitCode, 0);
    EXPECT_EQ(view.output(), "") << "the entries went to standard output too";
    const std::string sender = "|scenario_host|" + std::to_string(host.pid) + "| ";
    // rsyslogd writes a line feed as #012.
    EXPECT_EQ(PrivateSyslog::received(),
              (Lines{"14" + sender + "[INFO] fine", "12" + sender + "[WARN] careful",
                     "11" + sender + "[ERR!] broken#012across lines", "13" + sender + "untagged",
                     "14|two_words|" + std::to_string(named.pid) + "| [INFO] named"}));
}

// --syslog with journald on /dev/log, as a machine without rsyslog has it: journald files
// the sender's name as SYSLOG_IDENTIFIER, its pid as SYSLOG_PID and the text as MESSAGE,
// and, as root's listener hands it the host's credentials, the host's _PID and _UID.
TEST(DebugView, FeedsJournaldsSyslogSocketSoThatJournalctlFindsEachSender) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    TempDir dir;
    PrivateDevLog devLog;
    ASSERT_TRUE(devLog.overlaid());
    PrivateJournal journal(dir);
    ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
    ASSERT_TRUE(eventually([] { return std::filesystem::exists("/run/systemd/journal/dev-log"); },
                           "dev-log"));
    ASSERT_EQ(symlink("/run/systemd/journal/dev-log", "/dev/log"), 0);
    RunningDebugView view(dir, {"--syslog"});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost(kTextOfEachLevel);
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(eventually([] { return PrivateJournal::entriesOf("scenario_host").size() == 4; },
                           "four entries in the journal"));
    EXPECT_EQ(view.interrupt().exitCode, 0);
    const HostRun parsed = PrivateJournal::fieldsOf(
        "scenario_host", "[e['MESSAGE'], e['PRIORITY'], e['SYSLOG_PID'], e['_PID'], e['_UID']]",
        dir);
    ASSERT_TRUE(ranCleanly(parsed));
    const std::string pid = "\"" + std::to_string(host.pid) + "\"";
    const std::string of = ", " + pid + ", " + pid + ", \"0\"]\n";
    EXPECT_EQ(parsed.output, "[\"[INFO] fine\", \"6\"" + of + "[\"[WARN] careful\", \"4\"" + of +
                                 "[\"[ERR!] broken\\nacross lines\", \"3\"" + of +
                                 "[\"untagged\", \"5\"" + of);
}

// A child of the given user's that holds count connections to the listener at socketPath
// until it is killed; it writes a byte to ready once it holds them.
StartedProgram holdConnections(uid_t uid, const std::string& socketPath, int count, int ready) {
    const pid_t child = fork();
    if (child != 0) return StartedProgram(child);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    for (int i = 0; i < count; ++i) {
        const int held = socket(AF_UNIX, channel::kDebugChannelSocketType, 0);
        if (held < 0 ||
            connect(held, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            break;
        }
    }
    (void)!write(ready, "r", 1);
    for (;;) pause();
}

// The CPU time a process has used so far, in clock ticks.
long cpuTicksOf(pid_t pid) {
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
}

// How many sockets a process holds, as its descriptors in /proc name them.
int socketsHeldBy(pid_t pid) {
    int sockets = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable);
        sockets += target.rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return sockets;
}

// Users that hold connections by the thousand take neither the listener's descriptors nor
// its CPU from the others: each user may hold its share (the soft descriptor limit, raised
// to the hard one, over eight), the excess is refused and said once; where the listener
// runs out of descriptors all the same (many users), it waits to accept again instead of
// spinning. Another user's texts still arrive, every one.
TEST(DebugView, UsersHoldingThousandsOfConnectionsTakeNeitherDescriptorsNorCpuFromOthers) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    struct Case {
        const char* name;
        const char* limit;  // the listener's soft and hard descriptor limits
        std::vector<uid_t> holders;
        int each;
        bool othersHeard;
    };
    const Case cases[] = {
        // Raised to 400: 50 connections a user.
        {"one user's three thousand", "--nofile=100:400", {54321}, 3000, true},
        // 5 a user, and 12 users' worth is more than 40 descriptors.
        {"many users' all",
         "--nofile=40:40",
         {54301, 54302, 54303, 54304, 54305, 54306, 54307, 54308, 54309, 54310, 54311, 54312},
         5,
         false},
    };
    const BuildForNobody build;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StartedProgram listener = startProgram({"prlimit", c.limit, DARIDAV_DEBUGVIEW, "--system"},
                                               {}, dir.path("view.out"), dir.path("view.err"));
        ASSERT_TRUE(eventually(
            [&] {
                return readFile(dir.path("view.err")).find("listening on") != std::string::npos;
            },
            "the listener"));
        const int socketsOfItsOwn = socketsHeldBy(listener.pid());
        const std::string socketPath = "/run/daridav/" + std::to_string(listener.pid()) + "-0.sock";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::vector<StartedProgram> holders;
        for (const uid_t uid : c.holders) {
            holders.push_back(holdConnections(uid, socketPath, c.each, ready[1]));
        }
        for (size_t i = 0; i < holders.size(); ++i) {
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        }
        close(ready[0]);
        close(ready[1]);
        // A listener that spins uses a second of CPU in a second; one that waits, next to none.
        const long before = cpuTicksOf(listener.pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long used = cpuTicksOf(listener.pid()) - before;
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks in one second";
        if (c.othersHeard) {
            // The user's share exactly, as the listener says it: not one connection more.
            EXPECT_EQ(socketsHeldBy(listener.pid()) - socketsOfItsOwn, 50);
            Scenario steps;
            for (int i = 0; i < 20; ++i)
                steps.push_back({"log", "info", "text " + std::to_string(i)});
            const HostRun host = runLingeringHost(
                steps,
                {.program = build.host, .environment = {build.library}, .prefix = kAsNobody});
            ASSERT_TRUE(ranCleanly(host));
            EXPECT_TRUE(eventually(
                [&] {
                    const std::string shown = readFile(dir.path("view.out"));
                    return std::count(shown.begin(), shown.end(), '\n') == 20;
                },
                "nobody's twenty texts"))
                << readFile(dir.path("view.out"));
            const std::string errors = readFile(dir.path("view.err"));
            const std::string told = "the programs of uid 54321 hold 50 connections";
            EXPECT_NE(errors.find(told), std::string::npos) << errors;
            EXPECT_EQ(errors.find(told), errors.rfind(told)) << "said more than once";
        }
        holders.clear();  // killed, and reaped
        listener.signal(SIGINT);
        HostRun run;
        waitForProgram(listener, run);
        EXPECT_EQ(run.exitCode, 0) << readFile(dir.path("view.err"));
    }
}

// Root's system listener copies each entry with the sender's uid, as it shows it.
TEST(DebugView, TheSystemListenersCopyCarriesEachSendersUid) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    TempDir dir;
    const std::string copy = dir.path("copy.txt");
    RunningDebugView view(dir, {"--system", "--output", copy});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost({{"log", "info", "copied"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(view.waitForLines(1));
    view.interrupt();
    const std::string sender = "scenario_host[" + std::to_string(host.pid) + "] uid=0 ";
    EXPECT_NE(view.output().find(sender + "[INFO] copied"), std::string::npos) << view.output();
    EXPECT_NE(readFile(copy).find(sender + "[INFO] copied"), std::string::npos) << readFile(copy);
}

// What reaches the journal for a stopped listener's drops is a report that says how many
// texts of which sender were dropped, credited to that sender.
TEST(DebugView, ADropReportReachesTheJournalSayingWhatWasDropped) {
    DARIDAV_NEEDS_A_JOURNAL_OF_ITS_OWN();
    TempDir dir;
    PrivateJournal journal(dir);
    ASSERT_TRUE(journal.waitUntilRunning()) << readFile(dir.path("journald.err"));
    RunningDebugView view(dir, {"--journal"});
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    view.pause();
    StartedProgram host = startProgram(hostCommandLine({{"log-burst", "20000"},
                                                        {"touch", dir.path("sent")},
                                                        {"wait-for-file", dir.path("resumed")},
                                                        // The next text through carries the count.
                                                        {"sleep", "200"},
                                                        {"log", "info", "next"},
                                                        {"sleep", "300"}}),
                                       {}, dir.path("host.out"), dir.path("host.err"));
    ASSERT_TRUE(eventually([&] { return access(dir.path("sent").c_str(), F_OK) == 0; }, "burst"));
    view.resume();
    std::ofstream(dir.path("resumed")).close();
    ASSERT_TRUE(eventually(
        [] {
            for (const std::string& entry : PrivateJournal::entriesOf("scenario_host")) {
                if (entry.find("DARIDAV_DROPPED") != std::string::npos) return true;
            }
            return false;
        },
        "a report of drops in the journal"));
    HostRun run;
    waitForProgram(host, run);
    view.interrupt();
    std::string report;
    for (const std::string& entry : PrivateJournal::entriesOf("scenario_host")) {
        if (entry.find("DARIDAV_DROPPED") != std::string::npos) report = entry;
    }
    EXPECT_TRUE(
        std::regex_search(report, std::regex("\"MESSAGE\":\"[0-9]+ texts from scenario_host\\[" +
                                             std::to_string(host.pid()) + "\\] dropped\"")))
        << report;
    EXPECT_NE(report.find("\"_PID\":\"" + std::to_string(host.pid()) + "\""), std::string::npos)
        << report;
}

// Only root may listen on the system's channel: anyone else is told so, and nothing is made.
TEST(DebugView, OnlyRootListensOnTheSystemsChannel) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    const BuildForNobody build;
    std::vector<std::string> arguments(kAsNobody.begin() + 1, kAsNobody.end());
    arguments.push_back(build.debugView);
    arguments.push_back("--system");
    const HostRun run = runProgram(arguments, {.program = "setpriv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("only root may listen on the system channel"), std::string::npos)
        << run.errors;
    EXPECT_FALSE(std::filesystem::exists("/run/daridav"));
}

TEST(DebugView, ABurstOfTenThousandTextsArrivesWholeAndInOrder) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    const HostRun host = runLingeringHost(
        {{"init", dir.path("log.html")}, {"log-numbered", "info", "10000", "burst"}, {"deinit"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(view.waitForLines(10000));
    view.interrupt();
    const Lines lines = view.lines();
    ASSERT_EQ(lines.size(), 10000u);
    for (int i = 0; i < 10000; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "[INFO] %04d burst", i);
        ASSERT_TRUE(isEntry(lines[static_cast<size_t>(i)], "scenario_host", host.pid, text))
            << lines[static_cast<size_t>(i)];
    }
}

}  // namespace
}  // namespace daridav::test
