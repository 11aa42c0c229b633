// The echo of every message text on the debug channel, received by a real listener.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

using Texts = std::vector<std::string>;

TEST(DebugChannel, EachCallEchoesExactlyItsTextInOrder) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    const std::string log = dir.path("log.html");
    // Longer than an echo can be: of these 3000 bytes the listener must get the first 2047, and
    // the rest must not follow as a second text.
    const std::string longValue(3000, 'y');
    const HostRun run = runHost({{"log", "info", "before init"},
                                 {"init", log},
                                 {"log-s", "info", "started %s jobs", "3"},
                                 {"log", "message", ""},
                                 {"log", "warn", ""},
                                 {"log-s", "error", "%s", "line\nfeed \xe9 100%"},
                                 {"log-s", "message", "%s", longValue},
                                 {"deinit"},
                                 {"log", "message", "after deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    // The message call adds no tag, so an empty one echoes as an empty text, while an empty
    // warning still has its tag and space. The value with 100% went in as an argument, so its
    // percent sign, line feed and byte 0xe9 must come through untouched. The first and last texts
    // lie outside init and deinit, for the echo depends on neither.
    EXPECT_EQ(listener.textsFrom(run.pid),
              (Texts{"[INFO] before init", "[INFO] started 3 jobs", "", "[WARN] ",
                     "[ERR!] line\nfeed \xe9 100%", longValue.substr(0, 2047), "after deinit"}));
}

// A log that cannot be opened loses every record, which the library cannot tell the host:
// it tells whoever listens on the channel, once, naming the path and the reason, and once
// more when the log opens after all. The texts are echoed all the while.
TEST(DebugChannel, ALogThatCannotBeOpenedIsSaidOnTheChannelAndSoIsItsReturn) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        Scenario before;  // what the host does before InitLogFile
        Scenario after;   // and after its first text
        Texts heard;
    };
    const std::string missing = dir.path("missing/log.html");
    const std::string refused = dir.path("refused.html");
    const Case cases[] = {
        {"a folder that does not exist",
         missing,
         {},
         {},
         {"daridav: cannot open the log \"" + missing +
              "\": No such file or directory; its records are lost until it opens",
          "[ERR!] lost"}},
        {"a folder as the path",
         dir.root(),
         {},
         {},
         {"daridav: cannot open the log \"" + dir.root() +
              "\": Is a directory; its records are lost until it opens",
          "[ERR!] lost"}},
        {"an empty path",
         "",
         {},
         {},
         {"daridav: cannot open the log \"\": No such file or directory; its records are "
          "lost until it opens",
          "[ERR!] lost"}},
        {"no descriptor for a moment",
         refused,
         {{"refuse-opens-of", refused, "EMFILE"}},
         {{"let-opens-go"}, {"log", "info", "kept"}},
         {"daridav: cannot open the log \"" + refused +
              "\": Too many open files; its records are lost until it opens",
          // The text is echoed before its record opens the log.
          "[ERR!] lost", "[INFO] kept", "daridav: the log \"" + refused + "\" is open again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario steps = c.before;
        steps.push_back({"init", c.path});
        steps.push_back({"log", "error", "lost"});
        steps.insert(steps.end(), c.after.begin(), c.after.end());
        const HostRun run = runHost(steps);
        ASSERT_TRUE(ranCleanly(run));
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(listener.textsFrom(run.pid), c.heard);
    }
}

TEST(DebugChannel, EchoesFromTwoThreadsHoldTheTextsOfTheirOwnCalls) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    DebugListener listener;
    TempDir dir;
    const HostRun run = runHost({{"init", dir.path("log.html")}, {"threads", "2", "4"}});
    ASSERT_TRUE(ranCleanly(run));
    Texts texts = listener.textsFrom(run.pid);
    // Which thread's text comes first is up to the scheduler, so the texts are compared sorted.
    // The zero-padded numbers make text order the same as number order, so the loops below build
    // the expected list already sorted: thread 00 record 0003 comes before thread 01 record 0000.
    // A text mixed from two calls would match none of the eight.
    std::sort(texts.begin(), texts.end());
    Texts expected;
    for (int thread = 0; thread < 2; ++thread) {
        for (int record = 0; record < 4; ++record) {
            char text[64];
            std::snprintf(text, sizeof text, "[INFO] thread %02d record %04d", thread, record);
            expected.push_back(text);
        }
    }
    EXPECT_EQ(texts, expected);
}

TEST(DebugChannel, WithNobodyListeningTheCallsGoOnAndPrintNothing) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;  // the directory may exist, but no socket does
    TempDir dir;
    const std::string log = dir.path("log.html");
    // Three tries to connect, each after the pause between them, each failing: none may
    // leave its socket open.
    const HostRun run = runHost({{"init", log},
                                 {"log", "info", "unheard"},
                                 {"sleep", "150"},
                                 {"log", "info", "unheard"},
                                 {"sleep", "150"},
                                 {"log", "info", "unheard"},
                                 {"expect-no-sockets"},
                                 {"deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(run.output, "");
    // A missing listener costs only the echo: the file still gets its records.
    EXPECT_NE(readFile(log), "");
}

TEST(DebugChannel, AListenerThatStartsWhileTheHostRunsIsHeardSoon) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    const std::string log = dir.path("log.html");
    HostRun run;
    StartedProgram host = startProgram(hostCommandLine({{"init", log},
                                                        {"log", "info", "unheard"},
                                                        {"sleep", "1000"},
                                                        {"log", "info", "heard"}}),
                                       {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(eventually([&] { return !readFile(log).empty(); }, "the host's first record"));
    DebugListener listener;
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(listener.textsFrom(host.pid()), Texts{"[INFO] heard"});
}

TEST(DebugChannel, ANewListenerAfterTheFirstStoppedIsHeardWhileTheHostRuns) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    HostRun run;
    auto first = std::make_unique<DebugListener>();
    StartedProgram host = startProgram(hostCommandLine({{"log", "info", "to the first"},
                                                        {"sleep", "600"},
                                                        {"log", "info", "maybe lost"},
                                                        {"sleep", "400"},
                                                        {"log", "info", "to the second"}}),
                                       {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(
        eventually([&] { return first->textsFrom(host.pid()) == Texts{"[INFO] to the first"}; },
                   "the first listener hearing the host"));
    first.reset();
    DebugListener second;
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0);
    // The text sent into the first listener's closed socket may be lost; the next is heard.
    const Texts heard = second.textsFrom(host.pid());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "[INFO] to the second");
}

// Listeners that come and go, many more of them than the host keeps connections for: each
// new one is heard within a look or two, and each one that ended leaves the host no
// descriptor more than it had.
TEST(DebugChannel, EveryListenerOfManyThatComeAndGoIsHeardAndNoneLeavesADescriptorBehind) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    constexpr int kListeners = 24;
    Scenario steps;
    for (int i = 0; i < kListeners; ++i) {
        const std::string n = std::to_string(i);
        // No text goes to the last listener, which is gone: the next look for listeners
        // (due after 100 ms) finds that it hung up, and finds this one.
        steps.insert(steps.end(), {{"wait-for-file", dir.path("up " + n)},
                                   {"sleep", "150"},
                                   {"log", "info", "text " + n},
                                   {"touch", dir.path("logged " + n)}});
        if (i == 0) steps.push_back({"remember-descriptors"});
    }
    steps.push_back({"expect-descriptors-as-remembered"});
    StartedProgram host =
        startProgram(hostCommandLine(steps), {}, dir.path("out"), dir.path("err"));
    for (int i = 0; i < kListeners; ++i) {
        SCOPED_TRACE("listener " + std::to_string(i));
        const std::string n = std::to_string(i);
        DebugListener listener;
        std::ofstream(dir.path("up " + n)).close();
        ASSERT_TRUE(eventually([&] { return access(dir.path("logged " + n).c_str(), F_OK) == 0; },
                               "the host's text"));
        const Texts heard = listener.textsFrom(host.pid());
        EXPECT_NE(std::find(heard.begin(), heard.end(), "[INFO] text " + n), heard.end());
    }
    HostRun run;
    waitForProgram(host, run);
    EXPECT_EQ(run.exitCode, 0) << readFile(dir.path("out")) << readFile(dir.path("err"));
}

// What a listener of its own read on one connection: the texts, and the drops they told of.
struct Heard {
    Texts texts;
    long dropped = 0;
};

// Reads the packets of one connection until nothing more comes in time: the sender's
// hello, then one packet a text (its header, then the text), or texts held for a full queue
// and packed into one packet, or a report of drops.
Heard readConnection(int connection, int quietMilliseconds) {
    Heard heard;
    const auto takeText = [&heard](const char* packet, size_t length) {
        channel::TextHeader header{};
        ASSERT_TRUE(channel::readTextHeader(packet, length, header));
        heard.dropped += header.dropped;
        if (packet[0] == channel::kTextMark) {
            heard.texts.emplace_back(packet + channel::kTextHeaderSize,
                                     length - channel::kTextHeaderSize);
        }
    };
    std::vector<char> packet(channel::kLongestPackedPacket + 1);
    pollfd readable{connection, POLLIN, 0};
    while (poll(&readable, 1, quietMilliseconds) > 0) {
        const ssize_t got = recv(connection, packet.data(), packet.size(), 0);
        if (got <= 0) break;
        const auto length = static_cast<size_t>(got);
        if (packet[0] == channel::kHelloMark) continue;
        if (packet[0] != channel::kPackedMark) {
            takeText(packet.data(), length);
            continue;
        }
        size_t at = 1;
        const char* one = nullptr;
        size_t oneLength = 0;
        while (channel::unpackText(packet.data(), length, at, one, oneLength)) {
            takeText(one, oneLength);
        }
        EXPECT_EQ(at, length) << "a packed packet that does not hold whole texts";
    }
    return heard;
}

// The texts of a host's burst, from first on, up to count.
Texts burstTexts(int first, int count) {
    Texts texts;
    const std::string filler(1000, 'b');
    char text[1100];
    for (int i = first; i < count; ++i) {
        std::snprintf(text, sizeof text, "[INFO] burst %05d %s", i, filler.c_str());
        texts.emplace_back(text);
    }
    return texts;
}

// The listener reads nothing until the host's burst has filled the queue, then catches
// up: what the host sends after that is heard, on the same connection, for a full queue is
// not a listener gone. The texts that found the queue full are held by the host, as many as
// one packet takes, and go ahead of its next text, packed; only those beyond them are
// dropped, and counted.
TEST(DebugChannel, AListenerThatLaggedUntilTheQueueWasFullHearsWhatFollowsOnceItCaughtUp) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    std::string socketPath;
    const int listening = bindChannelSocket(true, &socketPath);
    TempDir dir;
    HostRun run;
    constexpr int kSent = 20000;
    StartedProgram host = startProgram(hostCommandLine({{"log-burst", std::to_string(kSent)},
                                                        {"touch", dir.path("burst sent")},
                                                        {"wait-for-file", dir.path("caught up")},
                                                        {"log", "info", "after"}}),
                                       {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(eventually([&] { return access(dir.path("burst sent").c_str(), F_OK) == 0; },
                           "the host's burst"));
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    const Heard burst = readConnection(connection, 100);
    const int queued = static_cast<int>(burst.texts.size());
    ASSERT_LT(queued, kSent) << "the queue never filled";
    EXPECT_EQ(burst.texts, burstTexts(0, queued));
    EXPECT_EQ(burst.dropped, 0);
    std::ofstream(dir.path("caught up")).close();
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0) << readFile(dir.path("out"));
    Heard after = readConnection(connection, 100);
    ASSERT_FALSE(after.texts.empty());
    EXPECT_EQ(after.texts.back(), "[INFO] after");
    after.texts.pop_back();
    const int held = static_cast<int>(after.texts.size());
    EXPECT_GT(held, 1) << "no texts were held for the full queue";
    EXPECT_EQ(after.texts, burstTexts(queued, queued + held));
    EXPECT_EQ(queued + held + after.dropped, kSent);
    pollfd another{listening, POLLIN, 0};
    EXPECT_EQ(poll(&another, 1, 0), 0) << "the host connected again";
    close(connection);
    close(listening);
    unlink(socketPath.c_str());
}

// The channel's socket, first connected and then connected anew after its listener went
// away, is never inherited by a program the host starts.
TEST(DebugChannel, TheChannelsSocketIsNeverInheritedBeforeOrAfterAReconnect) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    TempDir dir;
    HostRun run;
    auto first = std::make_unique<DebugListener>();
    StartedProgram host = startProgram(hostCommandLine({{"log", "info", "one"},
                                                        {"expect-channel-not-inherited"},
                                                        {"touch", dir.path("first heard")},
                                                        {"wait-for-file", dir.path("second up")},
                                                        // The next look, due by then, finds
                                                        // the first gone and the second there.
                                                        {"sleep", "150"},
                                                        {"log", "info", "two"},
                                                        {"expect-channel-not-inherited"}}),
                                       {}, dir.path("out"), dir.path("err"));
    ASSERT_TRUE(eventually([&] { return access(dir.path("first heard").c_str(), F_OK) == 0; },
                           "the host's first text"));
    first.reset();
    DebugListener second;
    std::ofstream(dir.path("second up")).close();
    waitForProgram(host, run);
    ASSERT_EQ(run.exitCode, 0) << readFile(dir.path("out"));
    EXPECT_EQ(second.textsFrom(host.pid()), Texts{"[INFO] two"});
}

TEST(DebugChannel, AListenerThatNeverReadsDoesNotHoldTheHostUp) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    std::string socketPath;
    const int stuck = bindChannelSocket(true, &socketPath);
    TempDir dir;
    const std::string log = dir.path("log.html");
    const HostRun run = runHost({{"init", log}, {"threads", "2", "100"}, {"deinit"}});
    // Closed and removed ahead of the first ASSERT, which returns from the test when it fails and
    // would leave the socket behind.
    close(stuck);
    unlink(socketPath.c_str());
    ASSERT_TRUE(ranCleanly(run));
    EXPECT_EQ(splitRecords(readFile(log)).size(), 200u);
}

TEST(DebugChannel, TheChannelIsTheEffectiveUsersOne) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) {
        GTEST_SKIP() << "only root can run a host whose real user differs";
    }
    DebugListener listener;
    // As in a setuid-root program started by the user nobody.
    const HostRun run = runHost({{"become-real-user", "65534"}, {"log", "info", "as root"}});
    ASSERT_TRUE(ranCleanly(run));
    // Only the real user became 65534; the effective one is still root, as it is for the listener,
    // so a channel chosen by the real user would leave this list empty.
    EXPECT_EQ(listener.textsFrom(run.pid), Texts{"[INFO] as root"});
}

// A host sends into a channel's folder only where its owner alone may write (root for the
// system's, the host's user for the user's), and only to a socket of the folder's owner:
// anybody else who may write there could put a socket of their own and read every text.
TEST(DebugChannel, AHostSendsOnlyToListenersOfTheFoldersOwnerInAFolderOnlyItMayChange) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    constexpr uid_t kOther = 54321;
    struct Case {
        const char* name;
        channel::ChannelScope scope;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t socketOwner;
        gid_t socketGroup;  // the folder's own group is its owner's
        bool hears;
    };
    const Case cases[] = {
        {"root's system folder", channel::ChannelScope::kSystem, 0, 0755, 0, 0, true},
        {"a system folder of another user's", channel::ChannelScope::kSystem, kOther, 0755, kOther,
         kOther, false},
        {"a system folder everyone may write in", channel::ChannelScope::kSystem, 0, 01777, 0, 0,
         false},
        {"a system folder its group may write in", channel::ChannelScope::kSystem, 0, 0775, 0, 0,
         false},
        {"another user's socket in root's system folder", channel::ChannelScope::kSystem, 0, 0755,
         kOther, kOther, false},
        {"another user's socket of the system folder's group", channel::ChannelScope::kSystem, 0,
         0755, kOther, 0, false},
        {"the user's folder", channel::ChannelScope::kUser, 0, 0700, 0, 0, true},
        {"a user's folder others may enter", channel::ChannelScope::kUser, 0, 0733, 0, 0, false},
        {"a user's folder its group may read and enter", channel::ChannelScope::kUser, 0, 0750, 0,
         0, false},
        {"another user's socket in the user's folder", channel::ChannelScope::kUser, 0, 0700,
         kOther, kOther, false},
        {"another user's socket of the user's folder's group", channel::ChannelScope::kUser, 0,
         0700, kOther, 0, false},
    };
    RuntimeDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const channel::ChannelFolder folder = channel::channelFolder(c.scope);
        ASSERT_EQ(mkdir(folder.path, 0700), 0) << folder.path;
        ASSERT_EQ(chown(folder.path, c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.path, c.folderMode), 0);
        channel::DebugChannelAddress address;
        ASSERT_TRUE(channel::listenerAddress(folder, "1-0.sock", address));
        const int listening =
            socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_EQ(
            bind(listening, reinterpret_cast<const sockaddr*>(&address.address), address.length),
            0);
        ASSERT_EQ(listen(listening, 8), 0);
        ASSERT_EQ(chown(address.address.sun_path, c.socketOwner, c.socketGroup), 0);
        const HostRun run = runHost({{"log", "info", "meant for root's listeners"}});
        EXPECT_TRUE(ranCleanly(run));
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_EQ(connection >= 0, c.hears);
        if (connection >= 0) close(connection);
        close(listening);
        unlink(address.address.sun_path);
        ASSERT_EQ(rmdir(folder.path), 0);
    }
}

}  // namespace
}  // namespace daridav::test
