// daridav-debugview, run as a real program beside real hosts, on the test's own channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "debug_channel_address.h"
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
                     const std::string& name = "view")
        : output_(dir.path(name + ".out")), errors_(dir.path(name + ".err")) {
        options.insert(options.begin(), DARIDAV_DEBUGVIEW);
        pid_ = startProgram(options, {}, output_, errors_);
    }
    ~RunningDebugView() {
        if (!stopped_) {
            kill(pid_, SIGKILL);
            stop();
        }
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

    std::string output() const { return readFile(output_); }
    std::string errors() const { return readFile(errors_); }
    Lines lines() const {
        Lines lines;
        std::istringstream text(output());
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    HostRun interrupt() {
        kill(pid_, SIGINT);
        return stop();
    }

    HostRun stop() {
        HostRun run;
        waitForProgram(pid_, run);
        stopped_ = true;
        run.output = output();
        run.errors = errors();
        return run;
    }

  private:
    std::string output_;
    std::string errors_;
    pid_t pid_ = 0;
    bool stopped_ = false;
};

// Runs a host that stays a moment after its last text, as a program that runs on would:
// the listener reads the name of a program that is still there.
HostRun runLingeringHost(Scenario steps, const HostOptions& options = {}) {
    steps.push_back({"sleep", "300"});
    return runHost(steps, options);
}

// The entry's header for a sender: "HH:MM:SS.mmm name[pid] ".
std::string headerPattern(const std::string& name, pid_t pid) {
    return "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} " + name + "\\[" + std::to_string(pid) + "\\] ";
}

// Whether line is the entry of that sender with that text, as shown.
bool isEntry(const std::string& line, const std::string& name, pid_t pid,
             const std::string& shown) {
    const size_t header = line.find("] ");
    return header != std::string::npos &&
           std::regex_match(line.substr(0, header + 2), std::regex(headerPattern(name, pid))) &&
           line.substr(header + 2) == shown;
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
    EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
}

TEST(DebugView, NoByteThatCouldDriveTheTerminalIsShownRaw) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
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
        {"printable UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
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
    RunningDebugView byName(dir, {"--name", "scenario_host"}, "name");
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

    RunningDebugView filtered(dir, {"--match", "needle", "--pid", std::to_string(first.pid)},
                              "filtered");
    ASSERT_TRUE(filtered.waitUntilListening()) << filtered.errors();
    ASSERT_TRUE(ranCleanly(runLingeringHost({{"log", "info", "a needle"}})));
    filtered.interrupt();
    EXPECT_EQ(filtered.output(), "") << "another pid's text was shown";

    RunningDebugView matching(dir, {"--match", "needle"}, "matching");
    ASSERT_TRUE(matching.waitUntilListening()) << matching.errors();
    const HostRun host =
        runLingeringHost({{"log", "info", "hay"}, {"log", "info", "a needle in hay"}});
    ASSERT_TRUE(ranCleanly(host));
    ASSERT_TRUE(matching.waitForLines(1));
    matching.interrupt();
    ASSERT_EQ(matching.lines().size(), 1u) << matching.output();
    EXPECT_TRUE(isEntry(matching.lines()[0], "scenario_host", host.pid, "[INFO] a needle in hay"));
}

TEST(DebugView, ColoursWarningsAndErrorsOnlyWhenAskedAndCopiesPlainEntriesToAFile) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    const std::string copy = dir.path("copy.txt");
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
    ASSERT_EQ(copyLines.size(), 3u);
    EXPECT_TRUE(isEntry(copyLines[1], "scenario_host", host.pid, "[WARN] careful"));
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

TEST(DebugView, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow) {
    const HostRun help = runProgram({"--help"}, {.program = DARIDAV_DEBUGVIEW});
    EXPECT_TRUE(ranCleanly(help));
    for (const char* option : {"--pid", "--name", "--match", "--output", "--color"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
    const HostRun version = runProgram({"--version"}, {.program = DARIDAV_DEBUGVIEW});
    EXPECT_TRUE(ranCleanly(version));
    EXPECT_EQ(version.output, "daridav-debugview 1.0.0\n");

    const std::vector<std::vector<std::string>> wrong = {
        {"--bogus"}, {"--pid"}, {"--pid", "abc"}, {"--color", "sometimes"}, {"--name"}};
    for (const std::vector<std::string>& arguments : wrong) {
        SCOPED_TRACE(arguments[0]);
        const HostRun run = runProgram(arguments, {.program = DARIDAV_DEBUGVIEW});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

TEST(DebugView, RefusesPolitelyWhileAnotherListenerRuns) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    RunningDebugView first(dir, {}, "first");
    ASSERT_TRUE(first.waitUntilListening()) << first.errors();

    RunningDebugView second(dir, {}, "second");
    const HostRun refused = second.stop();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("another listener is already running"), std::string::npos)
        << refused.errors;
    EXPECT_TRUE(std::filesystem::exists(RuntimeDirectory::socketPath()));
    EXPECT_EQ(first.interrupt().exitCode, 0);
}

TEST(DebugView, ReplacesOnlyASocketOfItsOwnKindThatNobodyAnswersOn) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    {
        close(bindChannelSocket(false));  // the socket file stays, with nobody behind it
        RunningDebugView view(dir);
        ASSERT_TRUE(view.waitUntilListening()) << view.errors();
        EXPECT_EQ(view.interrupt().exitCode, 0);
        EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
    }
    // A live socket of another kind, such as an older listener's datagram socket.
    const platform::DebugChannelAddress channel = platform::debugChannelAddress();
    const int other = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&channel.address), channel.length), 0);
    RunningDebugView view(dir);
    const HostRun refused = view.stop();
    close(other);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("another kind"), std::string::npos) << refused.errors;
    EXPECT_TRUE(std::filesystem::exists(RuntimeDirectory::socketPath()));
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
    const HostRun run =
        runProgram({"--reuid", "65534", "--regid", "65534", "--clear-groups", DARIDAV_DEBUGVIEW},
                   {.program = "setpriv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("/run/user/65534 does not exist"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("systemd-logind"), std::string::npos) << run.errors;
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
