// The log under the real logrotate, as a Debian administrator sets it up: the library
// follows the log's path, so that records go into the file that is there now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

constexpr char kLogrotate[] = "/usr/sbin/logrotate";
constexpr int kThreads = 4;
constexpr int kRotations = 4;

// A record of the host's is about 140 bytes: this is about 25 of each thread's.
constexpr off_t kBetweenRotations = 25 * kThreads * 140;

// Waits until the file at path holds that much, a bounded time.
bool waitUntilItHolds(const std::string& path, off_t size) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat status {};
    while (stat(path.c_str(), &status) != 0 || status.st_size < size) {
        if (std::chrono::steady_clock::now() > giveUpAt) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every rotation of the log, oldest first, then the log, decompressed where logrotate
// compressed them.
std::string allRotationsOf(const std::string& log) {
    std::string content;
    for (int generation = 2 * kRotations; generation >= 1; --generation) {
        const std::string rotated = log + "." + std::to_string(generation);
        if (std::filesystem::exists(rotated + ".gz")) {
            const HostRun gunzip = runProgram({"-dc", rotated + ".gz"}, {.program = "gzip"});
            EXPECT_EQ(gunzip.exitCode, 0) << gunzip.errors;
            content += gunzip.output;
        } else if (std::filesystem::exists(rotated)) {
            content += readFile(rotated);
        }
    }
    return content + readFile(log);
}

// How many records each thread said it logged, from the host's standard output.
std::vector<long> loggedByEachThread(const std::string& output) {
    std::vector<long> logged(kThreads, -1);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int thread = -1;
        long count = -1;
        if (std::sscanf(line.c_str(), "thread %d logged %ld", &thread, &count) == 2 &&
            thread >= 0 && thread < kThreads) {
            logged[static_cast<size_t>(thread)] = count;
        }
    }
    return logged;
}

// Four threads log a record each, at least 10 ms apart, while logrotate -f runs four
// times, each time once the host has written a few records into the file at the path. With
// create and delaycompress nothing may be lost; with copytruncate only what logrotate itself
// loses between its copy and its truncate, which is no more than each thread logged while
// logrotate ran, however slow the machine made it.
TEST(LogRotation, RecordsFollowTheLogsPathAndNoneIsLostThatLogrotateDoesNotLoseItself) {
    if (access(kLogrotate, X_OK) != 0) {
        GTEST_SKIP() << "logrotate is not installed (bash scripts/setup test installs it)";
    }
    struct Case {
        const char* directives;
        bool losesNothing;
    };
    const Case cases[] = {
        {"create\n  compress\n  delaycompress\n", true},
        {"copytruncate\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        TempDir dir;
        const std::string log = dir.path("app.log.html");
        const std::string configuration = dir.path("logrotate.conf");
        const std::string stop = dir.path("stop");
        std::ofstream(configuration)
            << log << " {\n  rotate " << 2 * kRotations << "\n  " << c.directives << "}\n";
        StartedProgram host = startProgram(
            hostCommandLine(
                {{"init", log}, {"log-paced-until", std::to_string(kThreads), "10", stop}}),
            {}, dir.path("host.out"), dir.path("host.err"));
        std::chrono::steady_clock::duration rotating{};
        for (int rotation = 0; rotation < kRotations; ++rotation) {
            ASSERT_TRUE(waitUntilItHolds(log, kBetweenRotations)) << "no records at the path";
            const HostRun logrotate =
                runProgram({"-f", "-s", dir.path("state"), configuration}, {.program = kLogrotate});
            ASSERT_EQ(logrotate.exitCode, 0) << logrotate.output << logrotate.errors;
            rotating += logrotate.took;
        }
        // A thread logs at most one record per 10 ms, and one more at each run's start.
        const long loggedWhileRotating =
            std::chrono::duration_cast<std::chrono::milliseconds>(rotating).count() / 10 +
            kRotations;
        ASSERT_TRUE(waitUntilItHolds(log, 1));
        std::ofstream(stop).close();
        HostRun run;
        waitForProgram(host, run);
        run.output = readFile(dir.path("host.out"));
        run.errors = readFile(dir.path("host.err"));
        ASSERT_TRUE(ranCleanly(run));

        const std::vector<long> logged = loggedByEachThread(run.output);
        std::map<int, std::vector<long>> numbersOf;
        for (const Record& record : splitRecords(allRotationsOf(log))) {
            int thread = -1;
            long number = -1;
            ASSERT_EQ(std::sscanf(record.message.c_str(), "[INFO] thread %d record %ld", &thread,
                                  &number),
                      2)
                << record.message;
            numbersOf[thread].push_back(number);
        }
        for (int thread = 0; thread < kThreads; ++thread) {
            SCOPED_TRACE("thread " + std::to_string(thread));
            const std::vector<long>& numbers = numbersOf[thread];
            const long total = logged[static_cast<size_t>(thread)];
            ASSERT_GT(total, 0);
            for (size_t i = 1; i < numbers.size(); ++i) {
                ASSERT_LT(numbers[i - 1], numbers[i]) << "out of order or twice";
            }
            const long lost = total - static_cast<long>(numbers.size());
            if (c.losesNothing) {
                EXPECT_EQ(lost, 0) << "of " << total;
            } else {
                EXPECT_LE(lost, loggedWhileRotating)
                    << "of " << total << ", logrotate running for "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(rotating).count()
                    << " ms";
            }
        }
    }
}

// A user other than the host's, who owns the folder that root's host logs into.
constexpr uid_t kFolderOwner = 54321;
// Debian's group of those who may read the logs.
constexpr gid_t kGroupAdm = 4;

// What the folder's owner puts at the log's path once logrotate has renamed the log away.
enum class Planted {
    kNothing,
    kOwnersSymlinkToRootsFile,
    kRootsSymlinkToRootsFile,
    kFifoWithAReader,
    kFifoWithoutAReader,
    kFolder,
    kSocket,
    kOwnersFile,
    // As logrotate's "create 0640 www-data adm" makes it.
    kOwnersFileOfGroupAdm,
    kRootsFile,
    kRootsFileWithDataMovedIn,
    kHardLinkToRootsFile,
    // The log's folder renamed away as a whole, and in its place:
    kFolderMadeAgainByItsOwner,
    kSymlinkToRootsFolderWithALog,
    kSymlinkToAnEmptyRootsFolder,
};

bool swapsTheFolder(Planted what) {
    return what == Planted::kFolderMadeAgainByItsOwner ||
           what == Planted::kSymlinkToRootsFolderWithALog ||
           what == Planted::kSymlinkToAnEmptyRootsFolder;
}

// Makes it at path; what the test must hold open for it (a FIFO's reader, a bound socket)
// is returned, or -1. The folder cases put it in place of path's folder, the folder itself
// renamed to movedFolder first.
int plant(Planted what, const std::string& path, const std::string& rootsFile,
          const std::string& rootsEmptyFolder, const std::string& movedFolder) {
    int held = -1;
    const std::string folder = std::filesystem::path(path).parent_path();
    if (swapsTheFolder(what)) {
        EXPECT_EQ(rename(folder.c_str(), movedFolder.c_str()), 0);
    }
    switch (what) {
        case Planted::kNothing:
            break;
        case Planted::kOwnersSymlinkToRootsFile:
        case Planted::kRootsSymlinkToRootsFile:
            EXPECT_EQ(symlink(rootsFile.c_str(), path.c_str()), 0);
            if (what == Planted::kOwnersSymlinkToRootsFile) {
                EXPECT_EQ(lchown(path.c_str(), kFolderOwner, kFolderOwner), 0);
            }
            break;
        case Planted::kFifoWithAReader:
        case Planted::kFifoWithoutAReader:
            EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
            EXPECT_EQ(chown(path.c_str(), kFolderOwner, kFolderOwner), 0);
            if (what == Planted::kFifoWithAReader) held = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            break;
        case Planted::kFolder:
            EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
            break;
        case Planted::kSocket: {
            held = socket(AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            EXPECT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Planted::kOwnersFile:
        case Planted::kOwnersFileOfGroupAdm:
        case Planted::kRootsFile:
            std::ofstream(path).close();
            if (what == Planted::kOwnersFile) {
                EXPECT_EQ(chown(path.c_str(), kFolderOwner, kFolderOwner), 0);
            } else if (what == Planted::kOwnersFileOfGroupAdm) {
                EXPECT_EQ(chown(path.c_str(), kFolderOwner, kGroupAdm), 0);
            }
            break;
        case Planted::kRootsFileWithDataMovedIn:
            EXPECT_EQ(rename((folder + "/roots-data").c_str(), path.c_str()), 0);
            break;
        case Planted::kHardLinkToRootsFile:
            EXPECT_EQ(link(rootsFile.c_str(), path.c_str()), 0);
            break;
        case Planted::kFolderMadeAgainByItsOwner:
            EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
            EXPECT_EQ(chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
            break;
        case Planted::kSymlinkToRootsFolderWithALog:
        case Planted::kSymlinkToAnEmptyRootsFolder: {
            const std::string target =
                what == Planted::kSymlinkToAnEmptyRootsFolder
                    ? rootsEmptyFolder
                    : std::filesystem::path(rootsFile).parent_path().string();
            EXPECT_EQ(symlink(target.c_str(), folder.c_str()), 0);
            EXPECT_EQ(lchown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
            break;
        }
    }
    return held;
}

// After a rotation, the re-open is the library's own act in a folder that another user
// owns, in a home of theirs: it takes an empty regular file that the host could have made
// there itself, and nothing that user planted or moved in, nor a folder that user swapped
// for a symlink. What it passes over leaves the records in the rotated file, and the path
// is looked at again at the next check (once a second), so that a file made there later
// is followed.
TEST(LogRotation, TheReopenTakesOnlyARegularFileTheHostCouldHaveMadeThere) {
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    struct Case {
        const char* name;
        Planted planted;
        bool followed;  // the records after the rotation go to what was planted
        bool logOwnedByFolderOwner = false;
        // Else the folder owner's: root's own folder, which its group may write in.
        bool rootsFolderForItsGroup = false;
    };
    const Case cases[] = {
        {"nothing: a new file is made", Planted::kNothing, true},
        {"the folder owner's symlink to root's file", Planted::kOwnersSymlinkToRootsFile, false},
        {"root's own symlink", Planted::kRootsSymlinkToRootsFile, false},
        {"a FIFO with a reader", Planted::kFifoWithAReader, false},
        {"a FIFO without a reader", Planted::kFifoWithoutAReader, false},
        {"a folder", Planted::kFolder, false},
        {"a socket", Planted::kSocket, false},
        {"a file of the folder's owner", Planted::kOwnersFile, false},
        {"a file of the folder's owner, who owned the log", Planted::kOwnersFile, true, true},
        {"a file of the folder's owner and group adm, as the log was",
         Planted::kOwnersFileOfGroupAdm, true, true},
        {"an empty file of root's", Planted::kRootsFile, true},
        {"a file of root's with data, moved in", Planted::kRootsFileWithDataMovedIn, false},
        {"a hard link to root's file", Planted::kHardLinkToRootsFile, false},
        {"a group member's hard link in root's folder of mode 0775", Planted::kHardLinkToRootsFile,
         false, false, true},
        {"the folder made again by its owner", Planted::kFolderMadeAgainByItsOwner, true},
        {"the folder swapped for a symlink to root's folder with a log",
         Planted::kSymlinkToRootsFolderWithALog, false},
        {"the folder swapped for a symlink to an empty folder of root's",
         Planted::kSymlinkToAnEmptyRootsFolder, false},
    };
    // Each case's host waits a second twice: they all run side by side.
    struct Run {
        TempDir dir;
        std::string log, rotated, rootsFile, rootsEmptyFolder, movedFolder;
        StartedProgram host{-1};
        int held = -1;
        std::string reachedTheReader;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run& r = *runs.emplace_back(std::make_unique<Run>());
        const std::string home = r.dir.path("home");
        const std::string folder = home + "/owners";
        for (const std::string& made : {home, folder}) {
            ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
            if (!c.rootsFolderForItsGroup) {
                ASSERT_EQ(chown(made.c_str(), kFolderOwner, kFolderOwner), 0);
            }
        }
        if (c.rootsFolderForItsGroup) {
            ASSERT_EQ(chown(folder.c_str(), 0, kFolderOwner), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
        }
        r.log = folder + "/app.log.html";
        r.movedFolder = home + "/owners.old";
        r.rotated = swapsTheFolder(c.planted) ? r.movedFolder + "/app.log.html" : r.log + ".1";
        const std::string rootsFolder = r.dir.path("roots");
        r.rootsEmptyFolder = r.dir.path("roots-empty");
        ASSERT_EQ(mkdir(rootsFolder.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(r.rootsEmptyFolder.c_str(), 0700), 0);
        // Named as the log is, for the folder swapped for a symlink to its folder.
        r.rootsFile = rootsFolder + "/app.log.html";
        std::ofstream(r.rootsFile) << "root's own\n";
        std::ofstream(r.log).close();
        if (c.planted == Planted::kRootsFileWithDataMovedIn) {
            // It stands in the folder before the host starts, as a file of root's may.
            const std::string roots = folder + "/roots-data";
            std::ofstream(roots) << "root's data\n";
            ASSERT_EQ(chmod(roots.c_str(), 0600), 0);
        }
        if (c.logOwnedByFolderOwner) {
            const gid_t group =
                c.planted == Planted::kOwnersFileOfGroupAdm ? kGroupAdm : kFolderOwner;
            ASSERT_EQ(chown(r.log.c_str(), kFolderOwner, group), 0);
        }
        r.host = startProgram(
            hostCommandLine({{"init", r.log},
                             {"log", "info", "before"},
                             {"touch", r.dir.path("logged")},
                             {"wait-for-file", r.dir.path("planted")},
                             // The next record falls in a later second: the path is checked.
                             {"sleep", "1100"},
                             {"log", "info", "after"},
                             {"touch", r.dir.path("logged-again")},
                             {"wait-for-file", r.dir.path("replaced")},
                             {"sleep", "1100"},
                             {"log", "info", "later"},
                             {"deinit"}}),
            {}, r.dir.path("host.out"), r.dir.path("host.err"));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& r = *runs[i];
        ASSERT_TRUE(eventually([&] { return access(r.dir.path("logged").c_str(), F_OK) == 0; },
                               "the first record"));
        if (!swapsTheFolder(cases[i].planted)) {
            ASSERT_EQ(rename(r.log.c_str(), r.rotated.c_str()), 0);
        }
        r.held = plant(cases[i].planted, r.log, r.rootsFile, r.rootsEmptyFolder, r.movedFolder);
        std::ofstream(r.dir.path("planted")).close();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& r = *runs[i];
        EXPECT_TRUE(
            eventually([&] { return access(r.dir.path("logged-again").c_str(), F_OK) == 0; },
                       "the record after"));
        if (cases[i].planted == Planted::kFifoWithAReader) {
            // A writer that opened and closed it since the reader did leaves a hang-up.
            pollfd opened{r.held, POLLIN, 0};
            EXPECT_EQ(poll(&opened, 1, 0) > 0 && (opened.revents & POLLHUP) != 0, false)
                << "the FIFO was opened before it was refused";
            char bytes[4096];
            const ssize_t got = read(r.held, bytes, sizeof bytes);
            if (got > 0) r.reachedTheReader.assign(bytes, static_cast<size_t>(got));
        }
        if (cases[i].planted == Planted::kRootsFileWithDataMovedIn) {
            EXPECT_EQ(readFile(r.log), "root's data\n");
        }
        // What was passed over makes way for a regular file of root's, which is followed.
        if (!cases[i].followed) {
            const std::string folder = std::filesystem::path(r.log).parent_path();
            if (swapsTheFolder(cases[i].planted)) {
                std::filesystem::remove(folder);  // the symlink, not what it names
                EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
                EXPECT_EQ(chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
            } else {
                std::filesystem::remove(r.log);
            }
            std::ofstream(r.log).close();
        }
        std::ofstream(r.dir.path("replaced")).close();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& r = *runs[i];
        HostRun run;
        waitForProgram(r.host, run);
        run.errors = readFile(r.dir.path("host.err"));
        EXPECT_TRUE(ranCleanly(run));
        if (r.held >= 0) close(r.held);

        EXPECT_EQ(readFile(r.rootsFile), "root's own\n");
        EXPECT_TRUE(std::filesystem::is_empty(r.rootsEmptyFolder));
        EXPECT_EQ(r.reachedTheReader, "");
        const std::vector<std::string> old = messagesIn(r.rotated);
        const std::vector<std::string> now = messagesIn(r.log);
        if (cases[i].followed) {
            EXPECT_EQ(old, std::vector<std::string>{"[INFO] before"});
            EXPECT_EQ(now, (std::vector<std::string>{"[INFO] after", "[INFO] later"}));
        } else {
            EXPECT_EQ(old, (std::vector<std::string>{"[INFO] before", "[INFO] after"}));
            EXPECT_EQ(now, std::vector<std::string>{"[INFO] later"});
        }
    }
}

// The re-open reaches the log's folder through the symlinks that only root or the host
// could have put on its way, as the first open did, and follows a symlink of theirs at the
// log's path to the file it names; it follows no other user's: what it passes over, it says
// once on the channel, with why, while the records go on into the file they went to.
TEST(LogRotation, TheReopenFollowsOnlySymlinksOfTheHostsOwnOnTheWayAndSaysWhatItPassesOver) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    enum class Way {
        kRootsSymlink,
        kRootsSymlinkToTheLog,
        kFolderSwappedForASymlink,
        kDataMovedIn,
        kSymlinkPlanted,
        kFifoPlanted
    };
    struct Case {
        const char* name;
        Way way;
        bool followed;
        std::string why;  // what the channel says of a replacement passed over
    };
    const Case cases[] = {
        {"root's own symlink to the folder", Way::kRootsSymlink, true, ""},
        {"root's own symlink to the log, which rotates", Way::kRootsSymlinkToTheLog, true, ""},
        {"another user's symlink in place of the folder", Way::kFolderSwappedForASymlink, false,
         "a folder on its way is a symlink that another user may change"},
        {"a file of root's with data moved in by another user", Way::kDataMovedIn, false,
         "it holds data already, in a folder that others may change"},
        {"another user's symlink at the log's path", Way::kSymlinkPlanted, false,
         "it is a symlink"},
        {"another user's FIFO at the log's path", Way::kFifoPlanted, false,
         "it is no regular file"},
    };
    DebugListener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string home = dir.path("home");
        const std::string real = home + "/real";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
        if (!c.followed) {
            ASSERT_EQ(chown(home.c_str(), kFolderOwner, kFolderOwner), 0);
            ASSERT_EQ(chown(real.c_str(), kFolderOwner, kFolderOwner), 0);
        }
        const bool throughALink = c.way == Way::kRootsSymlink;
        if (throughALink) {
            ASSERT_EQ(symlink(real.c_str(), (home + "/link").c_str()), 0);
        }
        std::string named = (throughALink ? home + "/link" : real) + "/app.log.html";
        if (c.way == Way::kRootsSymlinkToTheLog) {
            named = home + "/app.log.html";
            ASSERT_EQ(symlink((real + "/app.log.html").c_str(), named.c_str()), 0);
        }
        const std::string rotated = real + "/app.log.html.1";
        if (c.way == Way::kDataMovedIn) {
            // It stands in the folder before the host starts, as a file of root's may.
            std::ofstream(real + "/roots-data") << "root's data\n";
        }
        StartedProgram host = startProgram(hostCommandLine({{"init", named},
                                                            {"log", "info", "before"},
                                                            {"touch", dir.path("logged")},
                                                            {"wait-for-file", dir.path("planted")},
                                                            {"sleep", "1100"},
                                                            {"log", "info", "after"},
                                                            {"sleep", "1100"},
                                                            {"log", "info", "later"},
                                                            {"deinit"}}),
                                           {}, dir.path("host.out"), dir.path("host.err"));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path("logged")); },
                               "the first record"));
        if (c.way == Way::kFolderSwappedForASymlink) {
            const std::string roots = dir.path("roots");
            ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
            ASSERT_EQ(rename(real.c_str(), (home + "/real.old").c_str()), 0);
            ASSERT_EQ(symlink(roots.c_str(), real.c_str()), 0);
            ASSERT_EQ(lchown(real.c_str(), kFolderOwner, kFolderOwner), 0);
        } else {
            ASSERT_EQ(rename((real + "/app.log.html").c_str(), rotated.c_str()), 0);
        }
        const std::string atThePath = real + "/app.log.html";
        if (c.way == Way::kDataMovedIn) {
            ASSERT_EQ(rename((real + "/roots-data").c_str(), atThePath.c_str()), 0);
        } else if (c.way == Way::kSymlinkPlanted) {
            ASSERT_EQ(symlink(dir.path("elsewhere").c_str(), atThePath.c_str()), 0);
            ASSERT_EQ(lchown(atThePath.c_str(), kFolderOwner, kFolderOwner), 0);
        } else if (c.way == Way::kFifoPlanted) {
            ASSERT_EQ(mkfifo(atThePath.c_str(), 0666), 0);
            ASSERT_EQ(chown(atThePath.c_str(), kFolderOwner, kFolderOwner), 0);
        }
        std::ofstream(dir.path("planted")).close();
        HostRun run;
        waitForProgram(host, run);
        run.errors = readFile(dir.path("host.err"));
        EXPECT_TRUE(ranCleanly(run));
        const std::string held =
            c.way == Way::kFolderSwappedForASymlink ? home + "/real.old/app.log.html" : rotated;
        if (c.followed) {
            EXPECT_EQ(messagesIn(held), std::vector<std::string>{"[INFO] before"});
            EXPECT_EQ(messagesIn(real + "/app.log.html"),
                      (std::vector<std::string>{"[INFO] after", "[INFO] later"}));
        } else {
            EXPECT_EQ(messagesIn(held),
                      (std::vector<std::string>{"[INFO] before", "[INFO] after", "[INFO] later"}));
        }
        if (c.way == Way::kDataMovedIn) {
            EXPECT_EQ(readFile(real + "/app.log.html"), "root's data\n");
        }
        if (c.way == Way::kFolderSwappedForASymlink) {
            EXPECT_TRUE(std::filesystem::is_empty(dir.path("roots")));
        }
        int said = 0;
        for (const std::string& text : listener.textsFrom(run.pid)) {
            if (text.find(" is not followed") == std::string::npos) continue;
            ++said;
            EXPECT_EQ(text, "daridav: the file now at the log's path \"" + named +
                                "\" is not followed: " + c.why +
                                "; records go on into the file that was there");
        }
        EXPECT_EQ(said, c.followed ? 0 : 1);
    }
}

// Two hosts of root's log to one path in a folder that another user owns: after a rotation
// the one that looks first makes the new file and writes into it, and the other follows
// into that file, which holds data by then but was made after the rotation.
TEST(LogRotation, TwoHostsOnOnePathInAnotherUsersFolderBothFollowARotation) {
    if (geteuid() != 0 || rootOnlyInOwnUserNamespace()) GTEST_SKIP() << "needs real root";
    TempDir dir;
    const std::string folder = dir.path("owners");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kFolderOwner, kFolderOwner), 0);
    const std::string log = folder + "/app.log.html";
    StartedProgram first = startProgram(hostCommandLine({{"init", log},
                                                         {"log", "info", "before, first"},
                                                         {"touch", dir.path("first logged")},
                                                         {"wait-for-file", dir.path("rotated")},
                                                         {"sleep", "1100"},
                                                         {"log", "info", "after, first"},
                                                         {"touch", dir.path("first followed")},
                                                         {"deinit"}}),
                                        {}, dir.path("first.out"), dir.path("first.err"));
    StartedProgram second =
        startProgram(hostCommandLine({{"init", log},
                                      {"log", "info", "before, second"},
                                      {"touch", dir.path("second logged")},
                                      {"wait-for-file", dir.path("first followed")},
                                      // A later second: the path is checked.
                                      {"sleep", "1100"},
                                      {"log", "info", "after, second"},
                                      {"deinit"}}),
                     {}, dir.path("second.out"), dir.path("second.err"));
    ASSERT_TRUE(eventually(
        [&] {
            return std::filesystem::exists(dir.path("first logged")) &&
                   std::filesystem::exists(dir.path("second logged"));
        },
        "both hosts' first records"));
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    std::ofstream(dir.path("rotated")).close();
    for (auto& [host, name] : {std::pair<StartedProgram*, const char*>{&first, "first"},
                               std::pair<StartedProgram*, const char*>{&second, "second"}}) {
        HostRun run;
        waitForProgram(*host, run);
        run.errors = readFile(dir.path(std::string(name) + ".err"));
        EXPECT_TRUE(ranCleanly(run)) << name;
    }
    std::vector<std::string> before = messagesIn(log + ".1");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(before, (std::vector<std::string>{"[INFO] before, first", "[INFO] before, second"}));
    EXPECT_EQ(messagesIn(log),
              (std::vector<std::string>{"[INFO] after, first", "[INFO] after, second"}));
}

// Each rotation lets go of the rotated file's descriptor: the host holds as many after
// three rotations as before them.
TEST(LogRotation, EachRotationClosesTheRotatedFile) {
    TempDir dir;
    const std::string log = dir.path("app.log.html");
    Scenario steps = {{"init", log}, {"log", "info", "before"}, {"remember-descriptors"}};
    constexpr int kRotations = 3;
    for (int i = 0; i < kRotations; ++i) {
        const std::string n = std::to_string(i);
        steps.insert(steps.end(), {{"touch", dir.path("logged " + n)},
                                   {"wait-for-file", dir.path("rotated " + n)},
                                   // A later second: the path is checked.
                                   {"sleep", "1100"},
                                   {"log", "info", "after rotation " + n}});
    }
    steps.push_back({"expect-descriptors-as-remembered"});
    StartedProgram host =
        startProgram(hostCommandLine(steps), {}, dir.path("host.out"), dir.path("host.err"));
    for (int i = 0; i < kRotations; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(eventually([&] { return access(dir.path("logged " + n).c_str(), F_OK) == 0; },
                               "a record"));
        ASSERT_EQ(rename(log.c_str(), (log + "." + n).c_str()), 0);
        std::ofstream(dir.path("rotated " + n)).close();
    }
    HostRun run;
    waitForProgram(host, run);
    run.output = readFile(dir.path("host.out"));
    run.errors = readFile(dir.path("host.err"));
    EXPECT_TRUE(ranCleanly(run));
    EXPECT_EQ(messagesIn(log + ".2"), std::vector<std::string>{"[INFO] after rotation 1"});
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"[INFO] after rotation 2"});
}

// A log named by a relative path stays where the first open found it, though the host
// changes its working directory before the log is rotated.
TEST(LogRotation, ARelativeLogIsFollowedWhereItWasOpenedAfterTheHostMoves) {
    TempDir dir;
    const std::string first = dir.path("first");
    const std::string second = dir.path("second");
    ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    StartedProgram host = startProgram(hostCommandLine({{"init", "app.log.html"},
                                                        {"log", "info", "before"},
                                                        {"chdir", second},
                                                        {"touch", dir.path("moved")},
                                                        {"wait-for-file", dir.path("rotated")},
                                                        {"sleep", "1100"},
                                                        {"log", "info", "after"},
                                                        {"deinit"}}),
                                       {}, dir.path("host.out"), dir.path("host.err"), first);
    ASSERT_TRUE(eventually([&] { return access(dir.path("moved").c_str(), F_OK) == 0; },
                           "the host's move"));
    ASSERT_EQ(rename((first + "/app.log.html").c_str(), (first + "/app.log.html.1").c_str()), 0);
    std::ofstream(dir.path("rotated")).close();
    HostRun run;
    waitForProgram(host, run);
    run.errors = readFile(dir.path("host.err"));
    EXPECT_TRUE(ranCleanly(run));
    EXPECT_EQ(messagesIn(first + "/app.log.html.1"), std::vector<std::string>{"[INFO] before"});
    EXPECT_EQ(messagesIn(first + "/app.log.html"), std::vector<std::string>{"[INFO] after"});
    EXPECT_FALSE(std::filesystem::exists(second + "/app.log.html"));
}

}  // namespace
}  // namespace daridav::test
