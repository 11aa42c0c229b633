// Logs on pipes, FIFOs and size-limited files: the host is never stopped, hung or signalled
// by a write of ours, and a record that does not get through never damages the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/host_process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

using Messages = std::vector<std::string>;

// LeakSanitizer cannot stop, in a forked child, the threads it knew of in the parent.
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

TEST(HostileFiles, APipeWhoseReaderHasGoneRaisesNoSignalInTheHost) {
    TempDir dir;
    const std::string drained = dir.path("drained");
    // Once with SIGPIPE's default action, which ends the host, and once with a handler
    // that counts: our write raises nothing, while the host's own SIGPIPE still arrives.
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting handler" : "default action");
        Scenario steps;
        if (counting) steps.push_back({"count-signal", "PIPE"});
        steps.insert(steps.end(), {{"init-pipe", "0"},
                                   {"log", "info", "read"},
                                   {"drain-pipe", drained},
                                   {"close-pipe-reader"},
                                   {"log", "info", "lost"},
                                   {"log", "error", "lost too"},
                                   {"deinit"}});
        if (counting) {
            steps.insert(steps.end(), {{"expect-signal-count", "PIPE", "0"},
                                       {"raise", "PIPE"},
                                       {"expect-signal-count", "PIPE", "1"}});
        }
        std::filesystem::remove(drained);
        ASSERT_TRUE(ranCleanly(runHost(steps)));
        EXPECT_EQ(messagesIn(drained), Messages{"[INFO] read"});
    }
}

TEST(HostileFiles, ASignalPendingForTheHostIsNotSwallowedByAFailedWrite) {
    TempDir dir;
    ASSERT_TRUE(ranCleanly(runHost({{"block-signal", "PIPE"},
                                    {"raise", "PIPE"},
                                    {"init-pipe", "0"},
                                    {"close-pipe-reader"},
                                    {"log", "info", "lost"},
                                    {"expect-signal-pending", "PIPE"}})));
}

TEST(HostileFiles, AFileSizeLimitDropsRecordsWithoutSignallingTheHost) {
    TempDir dir;
    const std::string log = dir.path("log.html");
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting handler" : "default action");
        std::filesystem::remove(log);
        Scenario steps;
        if (counting) steps.push_back({"count-signal", "XFSZ"});
        // Records of 149 bytes: room for three and the start of a fourth.
        steps.insert(steps.end(), {{"limit-file-size", "500"},
                                   {"init", log},
                                   {"log-numbered", "info", "10", "record text"},
                                   {"deinit"}});
        if (counting) steps.push_back({"expect-signal-count", "XFSZ", "0"});
        ASSERT_TRUE(ranCleanly(runHost(steps)));
        const std::string content = readFile(log);
        ASSERT_EQ(content.size(), 500u);
        const std::vector<Record> whole = splitRecords(content.substr(0, 3 * 149));
        ASSERT_EQ(whole.size(), 3u);
        EXPECT_EQ(whole[2].message, "[INFO] 0002 record text");
        EXPECT_EQ(content.substr(3 * 149), kOpeningTag.substr(0, 500 - 3 * 149));
    }
}

TEST(HostileFiles, AFifoThatNobodyReadsNeverHoldsInitLogFileUp) {
    TempDir dir;
    const std::string fifo = dir.path("log.html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Nothing is opened, and the records go nowhere, as for any path that cannot be opened.
    ASSERT_TRUE(ranCleanly(
        runHost({{"init", fifo}, {"expect-closed", fifo}, {"log", "info", "dropped"}, {"deinit"}},
                {.timeoutSeconds = 10})));
}

// The test reads the FIFO, slowly or not at all, on a thread of its own.
class FifoReader {
  public:
    explicit FifoReader(const std::string& path) {
        mkfifo(path.c_str(), 0644);
        // Read and write, so that opening never waits and the FIFO has a reader from now on.
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~FifoReader() {
        stop();
        close(fd_);
    }

    // Reads a little at a time, with a pause between reads, until stop.
    void readSlowly() {
        reader_ = std::thread([this] {
            char bytes[4096];
            while (!stopping_) {
                const ssize_t got = read(fd_, bytes, sizeof bytes);
                if (got > 0) content_.append(bytes, static_cast<size_t>(got));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }

    // Holds at most a page, so that one long record fills it.
    void holdOnlyAPage() { EXPECT_EQ(fcntl(fd_, F_SETPIPE_SZ, 4096), 4096); }

    // Takes in what the FIFO holds now, without waiting.
    void drain() {
        char bytes[65536];
        for (ssize_t got; (got = read(fd_, bytes, sizeof bytes)) > 0;) {
            content_.append(bytes, static_cast<size_t>(got));
        }
    }

    // What the FIFO held, all of it.
    std::string stop() {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        drain();
        return content_;
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::string content_;
    std::thread reader_;
};

TEST(HostileFiles, AFifoWithAReaderGetsEveryRecordWholeThroughInterruptedWrites) {
    TempDir dir;
    const std::string fifo = dir.path("log.html");
    FifoReader reader(fifo);
    reader.readSlowly();
    // Records of about 4 kB, more than a pipe writes in one piece, into a pipe that is
    // mostly full, while a signal without SA_RESTART interrupts the host every 200 us.
    std::string body;
    for (int line = 0; line < 200; ++line) body += "line " + std::to_string(1000 + line) + "\n";
    const HostRun run = runHost({{"count-signal", "ALRM"},
                                 {"interrupt-every-us", "200"},
                                 {"init", fifo},
                                 {"log-numbered", "warn", "300", body},
                                 {"deinit"}});
    ASSERT_TRUE(ranCleanly(run));

    const std::vector<Record> records = splitRecords(reader.stop());
    ASSERT_EQ(records.size(), 300u);
    std::string bodyOnDisk;
    for (char byte : body) bodyOnDisk += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    for (size_t i = 0; i < records.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%04zu", i);
        ASSERT_EQ(records[i].message, "[WARN] " + std::string(number) + " " + bodyOnDisk) << i;
    }
}

TEST(HostileFiles, AReaderThatStopsReadingNeverHangsExitOrFork) {
    TempDir dir;
    const std::string fifo = dir.path("log.html");
    FifoReader reader(fifo);
    // The FIFO fills up and stays full: every thread waits for room in turn.
    for (const char* ending : {"exit", "fork"}) {
        SCOPED_TRACE(ending);
        Scenario steps = {{"init", fifo}, {"log-forever", "8"}, {"sleep", "300"}};
        if (std::string(ending) == "fork")
            steps.push_back({"fork-while-logging", "3", "child-logs"});
        steps.push_back({"exit"});
        const HostRun run = runHost(steps, {.environment = {kNoLeakCheck}, .timeoutSeconds = 20});
        EXPECT_TRUE(ranCleanly(run));
    }
    const std::string content = reader.stop();
    EXPECT_GT(content.size(), 60000u);
}

// A reader that makes room for a little now and then: the record's wait for room is bounded
// as a whole, not from each time it finds none, so most of a long record is dropped.
TEST(HostileFiles, TheWaitForRoomIsBoundedForTheWholeRecord) {
    TempDir dir;
    const std::string log = dir.path("log.html");
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"inject-write-faults", "trickle", log},
                                    {"log-s", "info", "%s", std::string(2000, 'x')}},
                                   {.timeoutSeconds = 20})));
    const std::string content = readFile(log);
    EXPECT_EQ(content.substr(0, kOpeningTag.size()), kOpeningTag);
    EXPECT_LT(content.size(), 1000u) << content.size() << " bytes of the record got through";
}

// The host stopped as a whole while a record waits for room in a FIFO, for longer than the
// wait's bound, and its reader with it (Ctrl-Z on a pipeline), which reads again a moment
// after both go on: the record is written whole, since the stop used none of its wait.
TEST(HostileFiles, AStopOfTheWholeHostWhileARecordWaitsForRoomUsesNoneOfItsWait) {
    TempDir dir;
    const std::string fifo = dir.path("log.html");
    FifoReader reader(fifo);
    reader.holdOnlyAPage();
    // 2047 line feeds, stored as CR LF: more than the page.
    StartedProgram host = startProgram(hostCommandLine({{"init", fifo},
                                                        {"touch", dir.path("logging")},
                                                        {"log", "message", std::string(2047, '\n')},
                                                        {"deinit"}}),
                                       {}, dir.path("host.out"), dir.path("host.err"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path("logging")); },
                           "the host logging"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    host.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.drain();
    HostRun run;
    waitForProgram(host, run);
    run.errors = readFile(dir.path("host.err"));
    EXPECT_TRUE(ranCleanly(run));
    std::string lineFeeds;
    for (int i = 0; i < 2047; ++i) lineFeeds += "\r\n";
    const std::vector<Record> records = splitRecords(reader.stop());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, lineFeeds);
}

TEST(HostileFiles, ARecordCutShortNeverGluesTheNextOneToIt) {
    TempDir dir;
    const std::string drained = dir.path("drained");
    // Nobody reads a pipe of one page: the 2047 line feeds of the first record, stored as
    // CR LF, do not fit, and after a bounded wait for room the rest of it is dropped.
    const HostRun run = runHost({{"init-pipe", "4096"},
                                 {"log", "message", std::string(2047, '\n')},
                                 {"drain-pipe", drained},
                                 {"log", "info", "next"},
                                 {"drain-pipe", drained},
                                 {"deinit"}});
    ASSERT_TRUE(ranCleanly(run));
    const std::string content = readFile(drained);
    ASSERT_GT(content.size(), 4096u);
    EXPECT_EQ(content.substr(0, kOpeningTag.size()), kOpeningTag);
    const std::vector<Record> next = splitRecords(content.substr(4096 + 2));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(content.substr(4096, 2), "\r\n");
    EXPECT_EQ(next[0].message, "[INFO] next");
}

// Half a record gets through and the disk is full for the rest: the stump stays, and the
// next record starts on a line of its own after it, of one line or of several (whose bytes
// are put together before their write).
TEST(HostileFiles, ARecordAfterOneCutShortStartsOnALineOfItsOwn) {
    // Sent, and as the file holds it: each line end as the file's own.
    const std::pair<std::string, std::string> messages[] = {
        {"after", "after"}, {"after\nand a second line", "after\r\nand a second line"}};
    for (const auto& [after, written] : messages) {
        SCOPED_TRACE(after);
        TempDir dir;
        const std::string log = dir.path("log.html");
        ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                        {"log", "info", "before"},
                                        {"inject-write-faults", "cut-next", log},
                                        {"log-s", "warn", "%s", std::string(400, 'x')},
                                        {"log", "info", after},
                                        {"deinit"}})));
        const std::string content = readFile(log);
        const size_t last = content.rfind(kOpeningTag);
        ASSERT_NE(last, std::string::npos);
        ASSERT_GE(last, 2u);
        EXPECT_EQ(content.substr(last - 2, 2), "\r\n");
        const std::vector<Record> records = splitRecords(content.substr(last));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "[INFO] " + written);
        const size_t stump = content.find(kOpeningTag, kOpeningTag.size());
        ASSERT_LT(stump, last);
        EXPECT_EQ(content.substr(stump, last - 2 - stump).find("\r\n"), std::string::npos)
            << "the cut record is whole";
    }
}

// A record cut short by a full disk, then a rotation that deletes the log (rotate 0): the
// line end that the next record would need belongs to the old file; the new one starts
// with a record.
TEST(HostileFiles, AFileThatTakesTheLogsPlaceAfterACutRecordStartsWithARecord) {
    TempDir dir;
    const std::string log = dir.path("log.html");
    StartedProgram host =
        startProgram(hostCommandLine({{"init", log},
                                      {"inject-write-faults", "cut-next", log},
                                      {"log-s", "warn", "%s", std::string(400, 'x')},
                                      {"touch", dir.path("cut")},
                                      {"wait-for-file", dir.path("deleted")},
                                      // A later second: the path is checked.
                                      {"sleep", "1100"},
                                      {"log", "info", "in the new file"},
                                      {"deinit"}}),
                     {}, dir.path("host.out"), dir.path("host.err"));
    ASSERT_TRUE(
        eventually([&] { return access(dir.path("cut").c_str(), F_OK) == 0; }, "the cut record"));
    ASSERT_EQ(unlink(log.c_str()), 0);
    std::ofstream(dir.path("deleted")).close();
    HostRun run;
    waitForProgram(host, run);
    run.errors = readFile(dir.path("host.err"));
    EXPECT_TRUE(ranCleanly(run));
    const std::string content = readFile(log);
    EXPECT_EQ(content.substr(0, kOpeningTag.size()), kOpeningTag);
    EXPECT_EQ(messagesIn(log), std::vector<std::string>{"[INFO] in the new file"});
}

// The scenario host's own write() injects each fault into the library's writes to the log:
// each write interrupted once before it goes through, each cut to five bytes, or the next
// one refused whole with nothing written.
TEST(HostileFiles, InterruptedAndShortWritesGoOnWhereTheyStoppedAndARefusedRecordLeavesNoTrace) {
    TempDir dir;
    const std::string log = dir.path("log.html");
    const std::string body = "first line\nsecond line, " + std::string(1500, 'x') + "\nlast";
    const std::string bodyOnDisk =
        "[WARN] first line\r\nsecond line, " + std::string(1500, 'x') + "\r\nlast";
    struct Case {
        const char* fault;
        Messages written;
    };
    const std::vector<Case> cases = {
        {"interrupt-each", {"[INFO] before", bodyOnDisk, "[INFO] after"}},
        {"five-bytes-at-a-time", {"[INFO] before", bodyOnDisk, "[INFO] after"}},
        {"refuse-next", {"[INFO] before", "[INFO] after"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        std::filesystem::remove(log);
        ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                        {"log", "info", "before"},
                                        {"inject-write-faults", test.fault, log},
                                        {"log-s", "warn", "%s", body},
                                        {"log", "info", "after"},
                                        {"deinit"}})));
        // splitRecords fails on any byte that is not part of a whole record.
        std::vector<std::string> messages;
        for (const Record& record : splitRecords(readFile(log))) messages.push_back(record.message);
        EXPECT_EQ(messages, test.written);
    }
}

TEST(HostileFiles, TheLogsDescriptorIsNeverInheritedByAProgramTheHostStarts) {
    TempDir dir;
    const std::string log = dir.path("log.html");
    // log4cpp's reopenAll, for a rotated log, opens the file again.
    ASSERT_TRUE(ranCleanly(runHost({{"init", log},
                                    {"expect-not-inherited", log},
                                    {"host-reopen-all"},
                                    {"log", "info", "after reopen"},
                                    {"expect-not-inherited", log}},
                                   {.program = DARIDAV_SCENARIO_HOST_LOG4CPP})));
    EXPECT_EQ(messagesIn(log), Messages{"[INFO] after reopen"});
}

}  // namespace
}  // namespace daridav::test
