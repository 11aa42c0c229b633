// ShowLogFile starts the desktop's opener as a real child process: a stand-in xdg-open of
// the tests' own, first on PATH, and once the real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

using Invocation = std::vector<std::string>;

// A stand-in xdg-open that writes down its arguments and its pid, chatters on every stream
// it has, maybe sleeps, and exits with the code it is given.
class StandInOpener {
  public:
    StandInOpener() {
        std::filesystem::create_directory(bin_.path("bin"));
        const std::string script = bin_.path("bin/xdg-open");
        std::ofstream(script)
            << "#!/bin/sh\n"
               "echo $$ > \"$OPENER_PID\"\n"
               // Builtins only: a child of the shell would read the
               // shell's status while it blocks signals around the fork.
               "while IFS= read -r line; do case \"$line\" in\n"
               "  SigBlk:*|SigIgn:*) printf '%s\\n' \"$line\" ;;\n"
               "esac; done < /proc/$$/status > \"$OPENER_SIGNALS\"\n"
               "printf '%s\\0' \"$#\" \"$@\" >> \"$OPENER_RECORD\"\n"
               "echo 'opener chatter' >&2\n"
               "echo 'opener output'\n"
               "if [ -n \"$OPENER_SLEEP\" ]; then\n"
               "  sleep \"$OPENER_SLEEP\" & sleeper=$!\n"
               "  trap 'kill $sleeper; exit 143' TERM\n"
               "  wait $sleeper\n"
               "fi\n"
               // signal-HUP: the opener dies of SIGHUP.
               "case \"$OPENER_EXIT\" in signal-*) kill -\"${OPENER_EXIT#signal-}\" "
               "$$ ;; esac\n"
               "exit \"${OPENER_EXIT:-0}\"\n";
        chmod(script.c_str(), 0755);
    }

    HostOptions options(const std::string& exitCode = "0", const std::string& sleep = "") const {
        return {.environment = {"PATH=" + bin_.path("bin") + ":/usr/bin:/bin",
                                "OPENER_RECORD=" + bin_.path("record"),
                                "OPENER_PID=" + bin_.path("pid"),
                                "OPENER_SIGNALS=" + bin_.path("signals"), "OPENER_EXIT=" + exitCode,
                                "OPENER_SLEEP=" + sleep}};
    }

    std::vector<Invocation> invocations() const {
        std::vector<Invocation> calls;
        std::ifstream record(bin_.path("record"), std::ios::binary);
        std::string count;
        while (std::getline(record, count, '\0')) {
            Invocation arguments(std::stoul(count));
            for (std::string& argument : arguments) std::getline(record, argument, '\0');
            calls.push_back(arguments);
        }
        return calls;
    }

    pid_t lastPid() const { return std::stoi(readFile(bin_.path("pid"))); }
    // Where an opener writes its pid as it starts.
    std::string pidFile() const { return bin_.path("pid"); }

    // The signals that the last opener started with blocked and ignored, as its status says.
    std::string lastSignals() const { return readFile(bin_.path("signals")); }

  private:
    TempDir bin_;
};

TEST(ShowLogFile, HandsTheOpenerTheStoredPathAsItsOnlyArgument) {
    StandInOpener opener;
    TempDir dir;
    const std::string first = dir.path("a.html");
    const std::string second = dir.path("b.html");
    const HostRun run = runHost({{"show"},
                                 {"init", first},
                                 {"show"},
                                 {"init", second},
                                 {"show"},
                                 {"deinit"},
                                 {"show"},
                                 {"expect-no-zombies"}},
                                opener.options());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\nshow=42\nshow=42\nshow=42\n");
    EXPECT_EQ(opener.invocations(), (std::vector<Invocation>{{""}, {first}, {second}, {second}}));
}

TEST(ShowLogFile, AShellCharacterInThePathIsNeverInterpreted) {
    StandInOpener opener;
    TempDir dir;
    const std::string log =
        dir.path("it's a $(touch pwned) `touch pwned`; touch pwned & \"q\".html");
    const HostRun run =
        runHost({{"init", log}, {"show"}},
                {.environment = opener.options().environment, .workingDirectory = dir.root()});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(opener.invocations(), std::vector<Invocation>{{log}});
    EXPECT_FALSE(std::filesystem::exists(dir.path("pwned")));
}

TEST(ShowLogFile, APathThatLooksLikeAnOptionIsHandedOverAsAPath) {
    StandInOpener opener;
    TempDir dir;
    const HostRun run =
        runHost({{"init", "--help.html"}, {"show"}, {"init", "-"}, {"show"}},
                {.environment = opener.options().environment, .workingDirectory = dir.root()});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\nshow=42\n");
    EXPECT_EQ(opener.invocations(), (std::vector<Invocation>{{"./--help.html"}, {"./-"}}));
}

TEST(ShowLogFile, WorksTheSameWhereClone3IsRefused) {
    StandInOpener opener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "clone3 refused" : "clone3 allowed");
        Scenario steps;
        if (refused) steps.push_back({"refuse-clone3"});
        steps.insert(steps.end(), {{"count-signal", "CHLD"},
                                   {"init", log},
                                   {"show"},
                                   {"expect-signal-count", "CHLD", "0"},
                                   {"expect-no-zombies"}});
        const HostRun run = runHost(steps, opener.options());
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, "show=42\n");
    }
    EXPECT_EQ(opener.invocations(), (std::vector<Invocation>{{log}, {log}}));
}

TEST(ShowLogFile, TheResultFollowsTheShellsCodes) {
    struct Case {
        const char* what;
        std::string openerExit;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"opened", "0", "show=42\n"},
        {"bad argument, as for an empty path", "1", "show=2\n"},
        {"file does not exist", "2", "show=2\n"},
        {"no handler for the file", "3", "show=31\n"},
        {"the handler failed", "4", "show=29\n"},
        // Not read as the exit code of the signal's number: SIGHUP is 1.
        {"the opener killed by a signal", "signal-HUP", "show=29\n"},
    };
    StandInOpener opener;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun run =
            runHost({{"init", dir.path("log.html")}, {"show"}}, opener.options(c.openerExit));
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, c.result);
    }
}

// A signal without SA_RESTART every half millisecond, all through the wait for the opener.
TEST(ShowLogFile, ASignalWhileItWaitsNeitherShortensTheWaitNorLosesTheResult) {
    StandInOpener opener;
    TempDir dir;
    for (const auto& [openerExit, result] :
         std::vector<std::pair<std::string, std::string>>{{"0", "show=42\n"}, {"2", "show=2\n"}}) {
        SCOPED_TRACE(openerExit);
        const HostRun run =
            runHost({{"interrupt-every-us", "500"}, {"init", dir.path("log.html")}, {"show"}},
                    opener.options(openerExit, "0.3"));
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, result);
    }
}

// Each call's descriptors are its own: three calls that succeed leave none open.
TEST(ShowLogFile, ACallThatSucceedsLeavesNoDescriptorOpen) {
    StandInOpener opener;
    TempDir dir;
    const HostRun run = runHost({{"init", dir.path("log.html")},
                                 {"show"},
                                 {"remember-descriptors"},
                                 {"show"},
                                 {"show"},
                                 {"show"},
                                 {"expect-descriptors-as-remembered"}},
                                opener.options());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\nshow=42\nshow=42\nshow=42\n");
}

// A handler's record that is written at once goes through log4cpp, which allocates: what
// ThreadSanitizer reports of every such handler, the interrupted call holding no lock.
HostOptions withHandlersThatAllocate(HostOptions options) {
    options.environment.push_back(kHandlersMayBreakSignalSafety);
    return options;
}

// ShowLogFile only waits for its opener, holding no lock of log4cpp's: a signal handler that
// logs meanwhile, on the same thread, has every record written, not only the first.
TEST(ShowLogFile, EveryRecordOfASignalHandlerWhileItWaitsIsWritten) {
#if defined(DARIDAV_UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer holds signals back until its next interceptor, where "
                    "those of one kind merge into one";
#endif
    StandInOpener opener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    const HostRun run = runHost({{"on-signal-log", "USR1", "tick"},
                                 {"init", log},
                                 {"signal-while-opener-runs", opener.pidFile(), "4"},
                                 {"show"},
                                 {"deinit"}},
                                withHandlersThatAllocate(opener.options("0", "0.5")));
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(messagesIn(log), std::vector<std::string>(4, "[WARN] tick"));
}

// The host's blocked signal is pending through the call, never delivered by it (its
// default action would end the host), and stays pending after.
TEST(ShowLogFile, LeavesTheCallersSignalMaskAndStartsTheOpenerWithDefaultSignals) {
    StandInOpener opener;
    TempDir dir;
    const HostRun run = runHost({{"block-signal", "USR1"},
                                 {"raise", "USR1"},
                                 {"ignore-signal", "TERM"},
                                 {"init", dir.path("log.html")},
                                 {"show-expecting-the-same-signal-mask"},
                                 {"expect-signal-pending", "USR1"}},
                                opener.options());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\n");
    EXPECT_EQ(opener.lastSignals(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ShowLogFile, WithoutAnOpenerOnPathThatCanRunItReportsNoAssociation) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("bin"));
    for (const bool openerThatCannotRun : {false, true}) {
        SCOPED_TRACE(openerThatCannotRun ? "an opener that is no program" : "no opener");
        if (openerThatCannotRun) {
            const std::string opener = dir.path("bin/xdg-open");
            std::ofstream(opener) << "neither a script nor a program\n";
            chmod(opener.c_str(), 0755);
        }
        const HostRun run = runHost({{"init", dir.path("log.html")}, {"show"}},
                                    {.environment = {"PATH=" + dir.path("bin")}});
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, "show=31\n");
    }
}

// The host stops the child that would report the opener's outcome, so that it never does,
// and a signal interrupts the wait for it every half millisecond: the deadline still holds.
TEST(ShowLogFile, AnIntermediateChildThatNeverReportsIsKilledAndReapedAtItsDeadline) {
    StandInOpener opener;
    TempDir dir;
    HostOptions options = opener.options("0", "3");
    options.timeoutSeconds = 15;
    const HostRun run = runHost({{"interrupt-every-us", "500"},
                                 {"init", dir.path("log.html")},
                                 {"show-with-the-intermediate-stopped"},
                                 {"expect-no-zombies"}},
                                options);
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=29\n");
}

TEST(ShowLogFile, APathTooLongToStoreIsNeverHandedOver) {
    TempDir dir;
    const std::string folder = dir.path(std::string(150, 'd'));
    std::filesystem::create_directory(folder);
    // 259 characters are stored and handed over; from 260 on nothing is.
    for (const size_t length : {259u, 260u, 300u}) {
        SCOPED_TRACE(length);
        StandInOpener opener;
        const std::string log = folder + "/" + std::string(length - folder.size() - 1, 'f');
        ASSERT_EQ(log.size(), length);
        const HostRun run = runHost({{"init", log}, {"show"}}, opener.options());
        ASSERT_TRUE(ranCleanly(run));
        if (length < 260) {
            EXPECT_EQ(run.output, "show=42\n");
            EXPECT_EQ(opener.invocations(), std::vector<Invocation>{{log}});
        } else {
            EXPECT_EQ(run.output, "show=3\n");
            EXPECT_TRUE(opener.invocations().empty());
        }
    }
}

TEST(ShowLogFile, AnOpenerThatKeepsRunningIsLeftToRunAndLeavesNoZombie) {
    StandInOpener opener;
    TempDir dir;
    // It outlives the call's wait, then ends while the host still runs.
    const HostRun run = runHost({{"init", dir.path("log.html")},
                                 {"show"},
                                 {"expect-no-zombies"},
                                 {"sleep", "1500"},
                                 {"expect-no-zombies"}},
                                opener.options("4", "3"));
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\n");
    EXPECT_EQ(opener.invocations().size(), 1u);
}

TEST(ShowLogFile, TheCallReturnsWhileALongRunningOpenerGoesOn) {
    StandInOpener opener;
    TempDir dir;
    const HostRun run =
        runHost({{"init", dir.path("log.html")}, {"show"}}, opener.options("0", "60"));
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\n");
    const pid_t openerPid = opener.lastPid();
    EXPECT_EQ(kill(openerPid, 0), 0) << "the opener did not outlive the call";
    kill(openerPid, SIGTERM);
}

TEST(ShowLogFile, TheHostsOwnChildrenAndSignalHandlingStayItsOwn) {
    StandInOpener opener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    for (const char* sigchld : {"ignore-sigchld", "reap-in-sigchld-handler"}) {
        SCOPED_TRACE(sigchld);
        const HostRun run = runHost({{"init", log}, {sigchld}, {"show"}, {"expect-no-zombies"}},
                                    opener.options("2"));
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, "show=2\n");
    }
    const HostRun run =
        runHost({{"init", log}, {"start-own-child"}, {"show"}, {"expect-own-child-unreaped"}},
                opener.options("0"));
    ASSERT_TRUE(ranCleanly(run));
}

TEST(ShowLogFile, IsSafeWhileOtherThreadsLog) {
    StandInOpener opener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    const HostRun run =
        runHost({{"init", log}, {"show-while-logging"}, {"deinit"}, {"expect-no-zombies"}},
                opener.options());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "show=42\n");
    // Four threads of 200 records each, all whole, each thread's in its order.
    EXPECT_EQ(threadRecordsIn(log, 4), std::vector<long>(4, 200));
}

// A host installed setuid or setgid root and started by another user: its opener runs as
// that user, every id of theirs for good, and is found on the system's own path, never on
// the user's PATH nor in the current folder that an empty PATH entry names. Where the ids
// cannot be dropped, nothing is opened and the call says access is denied.
TEST(ShowLogFile, ASetuidOrSetgidHostsOpenerRunsAsItsUserFoundOnTheSystemsPath) {
#if defined(DARIDAV_UNDER_SANITIZER) || defined(DARIDAV_UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "a sanitizer's runtime does not run in a setuid program";
#endif
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    if (access("/usr/bin/xdg-open", F_OK) != 0) GTEST_SKIP() << "xdg-utils is not installed";
    constexpr uid_t kUser = 54321;
    TempDir dir;
    std::filesystem::permissions(dir.path(""), std::filesystem::perms(0755));
    const std::string records = dir.path("records");
    std::filesystem::create_directory(records);
    std::filesystem::permissions(records, std::filesystem::perms::all);
    const auto opener = [&](const std::string& path, const std::string& name) {
        std::ofstream(path) << "#!/bin/sh\n"
                               "{ echo \"$0\"\n"
                               "  while IFS= read -r line; do case \"$line\" in\n"
                               "    Uid:*|Gid:*|Groups:*) printf '%s\\n' \"$line\" ;;\n"
                               "  esac; done < /proc/$$/status; } > " +
                                   records + "/" + name + "\n";
        chmod(path.c_str(), 0755);
    };
    // The system's opener, in this test's own mount namespace only.
    opener(dir.path("system-opener"), "system");
    ASSERT_EQ(
        mount(dir.path("system-opener").c_str(), "/usr/bin/xdg-open", nullptr, MS_BIND, nullptr),
        0);
    // The user's own, first on PATH and in the folder the host starts in.
    const std::string userBin = dir.path("user-bin");
    const std::string userFolder = dir.path("user-folder");
    std::filesystem::create_directory(userBin);
    std::filesystem::create_directory(userFolder);
    opener(userBin + "/xdg-open", "planted on PATH");
    opener(userFolder + "/xdg-open", "planted in the folder");
    const std::string library = dir.path("libdaridav.so");
    std::filesystem::copy_file(DARIDAV_LIBRARY_FILE, library);
    struct Case {
        const char* name;
        mode_t mode;
        bool refuseTheDrop;
        std::string result;
    };
    const Case cases[] = {
        {"setuid root", 04755, false, "show=42\n"},
        {"setgid root", 02755, false, "show=42\n"},
        {"setuid root, where the drop is refused", 04755, true, "show=5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"system", "planted on PATH", "planted in the folder"}) {
            std::filesystem::remove(records + "/" + name);
        }
        const std::string host = dir.path("host");
        std::filesystem::remove(host);
        std::filesystem::copy_file(DARIDAV_SCENARIO_HOST, host);
        ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
        Scenario steps = {{"init", records + "/log.html"}};
        if (c.refuseTheDrop) steps.push_back({"refuse-setresuid"});
        steps.push_back({"show"});
        const HostRun run = runHost(
            steps, {.program = host,
                    .environment = {"DARIDAV_SCENARIO_LIBRARY=" + library,
                                    "PATH=" + userBin + "::/usr/bin:/bin", "BROWSER=" + userBin},
                    .prefix = {"setpriv", "--reuid", std::to_string(kUser), "--regid",
                               std::to_string(kUser), "--clear-groups"},
                    .workingDirectory = userFolder});
        EXPECT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, c.result);
        EXPECT_FALSE(std::filesystem::exists(records + "/planted on PATH"));
        EXPECT_FALSE(std::filesystem::exists(records + "/planted in the folder"));
        if (c.refuseTheDrop) {
            EXPECT_FALSE(std::filesystem::exists(records + "/system"));
            continue;
        }
        const std::string user = std::to_string(kUser);
        const std::string ids = "\t" + user + "\t" + user + "\t" + user + "\t" + user + "\n";
        const std::string said = readFile(records + "/system");
        const std::string expected = "/usr/bin/xdg-open\nUid:" + ids + "Gid:" + ids + "Groups:";
        ASSERT_EQ(said.substr(0, expected.size()), expected) << said;
        // Cleared by setpriv, the groups stay the user's alone, or become its own group.
        std::istringstream groups(said.substr(expected.size()));
        for (std::string group; groups >> group;) EXPECT_EQ(group, user) << said;
    }
    umount2("/usr/bin/xdg-open", MNT_DETACH);
}

TEST(ShowLogFile, TheRealXdgOpenReportsItsOutcome) {
    if (access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "xdg-utils is not installed";
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    const std::string log = dir.path("log.html");
    std::ofstream(log) << "<p>a log</p>\r\n";
    // Out of any desktop's reach: no display, no session bus (the private /run/user hides
    // the user's), and a home of its own without any associations.
    const std::vector<std::string> noDesktop = {"PATH=/usr/bin:/bin", "HOME=" + dir.root()};
    // What xdg-open itself makes of this file here decides the expected result.
    const HostRun direct = runProgram(
        {"-k", "1", "2", "/usr/bin/xdg-open", log},
        {.program = "timeout", .environment = noDesktop, .onlyTheGivenEnvironment = true});
    const std::string expected = direct.exitCode == 124 || direct.exitCode == 0 ? "show=42\n"
                                 : direct.exitCode == 3                         ? "show=31\n"
                                 : direct.exitCode <= 2                         ? "show=2\n"
                                                                                : "show=29\n";
    const HostRun run = runHost({{"init", log}, {"show"}, {"expect-no-zombies"}},
                                {.environment = noDesktop, .onlyTheGivenEnvironment = true});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, expected) << "xdg-open alone exited with " << direct.exitCode;
}

}  // namespace
}  // namespace daridav::test
