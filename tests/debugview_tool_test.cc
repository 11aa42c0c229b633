// daridav-debugview, run as a real program beside a real host.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/debug_listener.h"
#include "support/eventually.h"
#include "support/host_process.h"
#include "support/private_runtime.h"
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

    ::testing::AssertionResult waitUntilListening() {
        return eventually([this] { return errors().find("listening on") != std::string::npos; },
                          "the listener saying that it listens (it said: " + errors() + ")");
    }

    std::string output() const { return readFile(output_); }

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
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening());

    const HostRun host = runHost({{"log", "info", "hello"}, {"log", "message", "two\nlines"}});
    ASSERT_TRUE(ranCleanly(host));
    EXPECT_TRUE(eventually([&] { return view.output().find("two\nlines\n") != std::string::npos; },
                           "the listener printing the second text"));

    const HostRun stopped = view.interrupt();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.errors;
    const std::string pid = "[pid " + std::to_string(host.pid) + "] ";
    EXPECT_EQ(stopped.output, pid + "[INFO] hello\n" + pid + "two\nlines\n");
    EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
}

TEST(DebugView, RefusesPolitelyWhileAnotherListenerRuns) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    TempDir dir;
    RunningDebugView first(dir, "first");
    ASSERT_TRUE(first.waitUntilListening());

    RunningDebugView second(dir, "second");
    const HostRun refused = second.stop();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("another listener is already running"), std::string::npos)
        << refused.errors;
    EXPECT_TRUE(std::filesystem::exists(RuntimeDirectory::socketPath()));
    EXPECT_EQ(first.interrupt().exitCode, 0);
}

TEST(DebugView, ReplacesASocketLeftBehindByAListenerThatDied) {
    DARIDAV_NEEDS_PRIVATE_CHANNEL();
    RuntimeDirectory directory;
    close(bindChannelSocket());  // the socket file stays, with nobody behind it
    TempDir dir;
    RunningDebugView view(dir);
    ASSERT_TRUE(view.waitUntilListening());
    EXPECT_EQ(view.interrupt().exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(RuntimeDirectory::socketPath()));
}

}  // namespace
}  // namespace daridav::test
