// daridav-debugview, run as a real program beside a real host.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/debug_listener.h"
#include "support/host_process.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

// A listener started in the background, with its output in files.
class RunningDebugView {
  public:
    explicit RunningDebugView(const TempDir& dir, const std::string& name = "view")
        : output_(dir.path(name + ".out")), errors_(dir.path(name + ".err")) {
        pid_ = startProgram({DARIDAV_DEBUGVIEW}, {}, output_, errors_);
    }
    ~RunningDebugView() {
        if (!stopped_) {
            kill(pid_, SIGKILL);
            stop();
        }
    }

    // Waits until it says that it listens, or has ended.
    bool waitUntilListening() {
        for (int tries = 0; tries < 500; ++tries) {
            if (errors().find("listening on") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    HostRun interrupt() {
        kill(pid_, SIGINT);
        return stop();
    }

    HostRun stop() {
        HostRun run;
        waitForProgram(pid_, run);
        stopped_ = true;
        run.output = readFile(output_);
        run.errors = errors();
        return run;
    }

    std::string errors() const { return readFile(errors_); }

  private:
    std::string output_;
    std::string errors_;
    pid_t pid_ = 0;
    bool stopped_ = false;
};

TEST(DebugView, PrintsEachTextWithItsSendersPidAndRemovesItsSocketOnCtrlC) {
    RuntimeDirectory directory;
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();

    const HostRun host = runHost({"log", "info", "hello", "log", "message", "two\nlines"});
    ASSERT_TRUE(ranCleanly(host));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const HostRun stopped = view.interrupt();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errors;
    const std::string pid = "[pid " + std::to_string(host.pid) + "] ";
    EXPECT_EQ(stopped.output, pid + "[INFO] hello\n" + pid + "two\nlines\n");
    EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
}

TEST(DebugView, RefusesPolitelyWhileAnotherListenerRuns) {
    RuntimeDirectory directory;
    TempDir dir;
    RunningDebugView first(dir, "first");
    ASSERT_TRUE(first.waitUntilListening()) << first.errors();

    RunningDebugView second(dir, "second");
    const HostRun refused = second.stop();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("another listener is already running"), std::string::npos)
        << refused.errors;
    EXPECT_TRUE(std::filesystem::exists(RuntimeDirectory::socketPath()));
    EXPECT_EQ(first.interrupt().exitCode, 0);
}

TEST(DebugView, ReplacesASocketLeftBehindByAListenerThatDied) {
    RuntimeDirectory directory;
    close(bindChannelSocket());  // the socket file stays, with nobody behind it
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening()) << view.errors();
    EXPECT_EQ(view.interrupt().exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
}

}  // namespace
}  // namespace daridav::test
