// What the library takes from the host's process: descriptors that never land on the host's
// standard streams, nothing left after it is unloaded, and no failure to get something at
// one moment that disables the log or the echo for good.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/debug_listener.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temporary_log.h"

namespace daridav::test {
namespace {

using HostResources = TemporaryLog;
using Texts = std::vector<std::string>;

// With 0, 1 and 2 closed, or only some of them, each descriptor the library makes would take
// the lowest: the log's, the one that replaces it after a rotation, the channel's, and the
// one ShowLogFile waits on its opener with, which an opener that takes its time keeps open
// long enough to be seen. The copies made above them are no more inherited than the
// descriptors they replace.
TEST_F(HostResources, NoDescriptorOfTheLibraryTakesTheHostsClosedStandardStreams) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    std::filesystem::create_directory(dir.path("bin"));
    const std::string opener = dir.path("bin/xdg-open");
    std::ofstream(opener) << "#!/bin/sh\nsleep 0.3\n";
    chmod(opener.c_str(), 0755);
    for (const char* closed : {"012", "01", "2"}) {
        SCOPED_TRACE(std::string("closed: ") + closed);
        std::filesystem::remove(log);
        std::filesystem::remove(log + ".1");
        const HostRun run =
            runHost({{"close-standard-streams", closed},
                     {"init", log},
                     {"log", "info", "one"},
                     {"show-while-watching-standard-streams"},
                     {"expect-standard-streams-closed"},
                     {"log", "info", "two"},
                     {"expect-not-inherited", log},
                     {"expect-channel-not-inherited"},
                     {"rename", log, log + ".1"},
                     // A later second: the path is looked at, and the new log opened.
                     {"sleep", "1100"},
                     {"log", "info", "three"},
                     {"expect-standard-streams-closed"},
                     {"expect-not-inherited", log}},
                    {.environment = {"PATH=" + dir.path("bin") + ":/usr/bin:/bin"}});
        EXPECT_EQ(run.exitCode, 0) << "a closed standard stream was open after a call";
        EXPECT_EQ(messagesIn(log + ".1"), (Texts{"[INFO] one", "[INFO] two"}));
        EXPECT_EQ(messagesIn(log), Texts{"[INFO] three"});
        EXPECT_EQ(listener.textsFrom(run.pid), (Texts{"[INFO] one", "[INFO] two", "[INFO] three"}));
    }
}

// The opener that ShowLogFile starts gets /dev/null on each of its standard streams, also
// on those that the host had closed, whatever number /dev/null itself opens on.
TEST_F(HostResources, TheOpenerGetsDevNullOnEveryStandardStreamTheHostClosed) {
    std::filesystem::create_directory(dir.path("bin"));
    const std::string opener = dir.path("bin/xdg-open");
    const std::string seen = dir.path("seen");
    std::ofstream(opener) << "#!/bin/sh\nexec 3>" << seen << ".part\n"
                          << "for n in 0 1 2; do printf '%s ' \"$(readlink /proc/$$/fd/$n)\" >&3; "
                             "done\nmv "
                          << seen << ".part " << seen << "\n";
    chmod(opener.c_str(), 0755);
    for (const char* closed : {"0", "1", "2", "012"}) {
        SCOPED_TRACE(std::string("closed: ") + closed);
        std::filesystem::remove(seen);
        const HostRun run = runHost(
            {{"close-standard-streams", closed}, {"init", log}, {"show"}, {"wait-for-file", seen}},
            {.environment = {"PATH=" + dir.path("bin") + ":/usr/bin:/bin"}});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(readFile(seen), "/dev/null /dev/null /dev/null ");
    }
}

// No descriptor to be had when the log is opened and the first text echoed: both work once
// descriptors are free again (the echo after the channel's pause between attempts), and the
// log opened late is no more inherited than one opened at once.
TEST_F(HostResources, RunningOutOfDescriptorsOnceDisablesNeitherTheLogNorTheEcho) {
#if defined(DARIDAV_UNDER_SANITIZER) && !defined(DARIDAV_UNDER_THREAD_SANITIZER)
    // UndefinedBehaviorSanitizer tests an object's memory through a pipe of its own, which it
    // cannot make while no descriptor is left, and then calls every object invalid.
    GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own";
#endif
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    const HostRun run = runHost({{"use-up-descriptors"},
                                 {"init", log},
                                 {"log", "info", "lost"},
                                 {"let-descriptors-go"},
                                 {"sleep", "150"},
                                 {"log", "info", "kept"},
                                 {"expect-not-inherited", log}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(messagesIn(log), Texts{"[INFO] kept"});
    // That the log could not be opened went out while no descriptor was left for the echo.
    EXPECT_EQ(listener.textsFrom(run.pid),
              (Texts{"[INFO] kept", "daridav: the log \"" + log + "\" is open again"}));
}

// A host that puts a socket of its own over the number of the library's connection to a
// listener: no text of ours goes into it, and the listener hears the host again on a
// connection made anew.
TEST_F(HostResources, NoTextGoesIntoASocketTheHostPutOverOurConnection) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    const HostRun run = runHost({{"log", "info", "before"},
                                 {"dup-host-sockets-over-the-channel"},
                                 {"log", "info", "at once"},
                                 {"sleep", "150"},
                                 {"log", "info", "after the next look"},
                                 {"expect-host-sockets-untouched"}});
    ASSERT_TRUE(ranCleanly(run));
    const Texts heard = listener.textsFrom(run.pid);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "[INFO] before");
    EXPECT_EQ(heard.back(), "[INFO] after the next look");
}

// An open refused for want of descriptors (the process's or the system's) or of memory is
// tried again by the next record; the record of the refused open is lost.
TEST_F(HostResources, ALogOpenRefusedForWantOfDescriptorsOrMemoryIsTriedAgain) {
    for (const char* refusal : {"EMFILE", "ENFILE", "ENOMEM"}) {
        SCOPED_TRACE(refusal);
        std::filesystem::remove(log);
        ASSERT_TRUE(ranCleanly(runHost({{"refuse-opens-of", log, refusal},
                                        {"init", log},
                                        {"log", "info", "lost"},
                                        {"let-opens-go"},
                                        {"log", "info", "kept"},
                                        {"deinit"}})));
        EXPECT_EQ(messagesIn(log), Texts{"[INFO] kept"});
    }
}

// A host may close descriptors it does not own (log4cpp's closeAll, close_range after
// InitLogFile, as daemons do), take their numbers again for files of its own, or dup2 over
// them. None of our records, echoes or closes then reaches a file of the host's, and the
// log goes on at its path; a number taken over is noticed within a second, as the records'
// time stamps move on.
TEST_F(HostResources, NoRecordEchoOrCloseOfOursReachesADescriptorTheHostTookBack) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    struct Case {
        const char* what;
        Scenario hostDoes;
        Texts logged;  // besides "before"; none: the host closes the log right after
    };
    const Case cases[] = {
        {"closeAll, then files of the host's",
         {{"host-call", "close-all", "-"}, {"open-host-files", "4", "{host}"}},
         {}},
        {"close_range, numbers left free", {{"close-descriptors-from-3"}}, {"after", "later"}},
        {"close_range, then files of the host's",
         {{"close-descriptors-from-3"}, {"open-host-files", "4", "{host}"}, {"sleep", "1100"}},
         {"after", "later"}},
        {"close_range, then files of the host's, then the close",
         {{"close-descriptors-from-3"}, {"open-host-files", "4", "{host}"}},
         {}},
        {"dup2 over the log",
         {{"open-host-files", "1", "{host}"}, {"dup-host-file-over", "{log}"}, {"sleep", "1100"}},
         {"after", "later"}},
        {"dup2 over the log, then the close",
         {{"open-host-files", "1", "{host}"}, {"dup-host-file-over", "{log}"}},
         {}},
    };
    // A listener's reconnect opens descriptors of the library's, which sends the log to
    // look at its own: without one, only the records do.
    for (const bool listening : {true, false}) {
        std::optional<DebugListener> listener;
        if (listening) listener.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (listening ? ", a listener" : ", no listener"));
            std::filesystem::remove(log);
            const std::string hostFiles =
                dir.path(std::string("host ") + c.what + (listening ? " heard" : ""));
            Scenario scenario = {{"init", log}, {"log", "info", "before"}};
            for (Step step : c.hostDoes) {
                for (std::string& word : step) {
                    if (word == "{host}") word = hostFiles;
                    if (word == "{log}") word = log;
                }
                scenario.push_back(step);
            }
            if (!c.logged.empty()) {
                scenario.insert(
                    scenario.end(),
                    {{"log", "info", "after"}, {"sleep", "150"}, {"log", "info", "later"}});
            }
            scenario.insert(scenario.end(), {{"deinit"}, {"expect-host-files-intact"}});
            const HostRun run = runHost(scenario, {.program = DARIDAV_SCENARIO_HOST_LOG4CPP});
            EXPECT_TRUE(ranCleanly(run));
            Texts expected = {"[INFO] before"};
            for (const std::string& text : c.logged) expected.push_back("[INFO] " + text);
            EXPECT_EQ(messagesIn(log), expected);
            if (!listening) continue;
            // A new connection's texts may be read before the old one's last.
            Texts echoed = listener->textsFrom(run.pid);
            std::sort(echoed.begin(), echoed.end());
            Texts heard = {"[INFO] before"};
            for (const std::string& text : c.logged) heard.push_back("[INFO] " + text);
            std::sort(heard.begin(), heard.end());
            EXPECT_EQ(echoed, heard);
        }
    }
}

}  // namespace
}  // namespace daridav::test
