// A host program for the tests: loads libdaridav.so with dlopen and runs the commands on its
// command line in order, one scenario per process. A failed expectation prints "FAIL: ..."
// on standard output and exits with 3; standard error stays the library's alone.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef DARIDAV_HOST_USES_LOG4CPP
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#endif

namespace {

using MessageCall = void (*)(const char*, ...);

struct Library {
    void* handle = nullptr;
    int32_t (*InitLogFile)(const char*) = nullptr;
    MessageCall LogMessage = nullptr;
    MessageCall LogInfo = nullptr;
    MessageCall LogWarn = nullptr;
    MessageCall LogError = nullptr;
    intptr_t (*ShowLogFile)() = nullptr;
    void (*DeInitLogFile)() = nullptr;
};

Library library;

[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

template <typename Function>
void bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library.handle, name));
    if (function == nullptr) {
        fail(std::string("missing export ") + name);
    }
}

void loadLibrary() {
    library.handle = dlopen(DARIDAV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        fail(dlerror());
    }
    bind(library.InitLogFile, "InitLogFile");
    bind(library.LogMessage, "LogMessage");
    bind(library.LogInfo, "LogInfo");
    bind(library.LogWarn, "LogWarn");
    bind(library.LogError, "LogError");
    bind(library.ShowLogFile, "ShowLogFile");
    bind(library.DeInitLogFile, "DeInitLogFile");
}

MessageCall messageCall(const std::string& level) {
    if (level == "message") return library.LogMessage;
    if (level == "info") return library.LogInfo;
    if (level == "warn") return library.LogWarn;
    if (level == "error") return library.LogError;
    fail("unknown level " + level);
}

// How many of this process's descriptors are open on path.
int descriptorsOpenOn(const std::string& path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) {
        return 0;
    }
    int count = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            count += std::strcmp(target, wanted) == 0;
        }
    }
    closedir(descriptors);
    return count;
}

bool libraryIsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libdaridav.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string pathCheckedAtExit;
pid_t ownChild = 0;

void expectClosedAtExit() {
    if (descriptorsOpenOn(pathCheckedAtExit) != 0) {
        fail("log still open when the host's exit handler ran");
    }
}

void logFromThreads(int threads, int records) {
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([thread, records] {
            for (int record = 0; record < records; ++record) {
                library.LogInfo("thread %02d record %04d", thread, record);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Children of this process that have ended but were never waited for.
int zombieChildren() {
    int zombies = 0;
    DIR* processes = opendir("/proc");
    while (dirent* entry = readdir(processes)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // After the command name in parentheses: state, then parent pid.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        zombies += state == 'Z' && parent == getpid();
    }
    closedir(processes);
    return zombies;
}

void reapAnyChild(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void showWhileLogging() {
    std::vector<std::thread> workers;
    for (int thread = 0; thread < 4; ++thread) {
        workers.emplace_back([thread] {
            for (int record = 0; record < 200; ++record) {
                library.LogInfo("thread %02d record %04d", thread, record);
            }
        });
    }
    std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
    std::fflush(stdout);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    loadLibrary();
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t next = 0;
    auto take = [&]() -> std::string {
        if (next >= args.size()) fail("command is missing an argument");
        return args[next++];
    };
    while (next < args.size()) {
        const std::string command = take();
        if (command == "init") {
            const int32_t result = library.InitLogFile(take().c_str());
            if (result != 1) fail("InitLogFile returned " + std::to_string(result));
        } else if (command == "log") {
            const MessageCall call = messageCall(take());
            call(take().c_str());
        } else if (command == "log-s") {
            const MessageCall call = messageCall(take());
            const std::string format = take();
            call(format.c_str(), take().c_str());
        } else if (command == "deinit") {
            library.DeInitLogFile();
        } else if (command == "show") {
            std::printf("show=%ld\n", static_cast<long>(library.ShowLogFile()));
            std::fflush(stdout);
        } else if (command == "threads") {
            const int threads = std::stoi(take());
            logFromThreads(threads, std::stoi(take()));
        } else if (command == "dlclose") {
            if (dlclose(library.handle) != 0) fail(dlerror());
            library = Library{};
        } else if (command == "dlopen") {
            loadLibrary();
        } else if (command == "expect-open") {
            const std::string path = take();
            if (descriptorsOpenOn(path) == 0) fail(path + " is not open");
        } else if (command == "expect-closed") {
            const std::string path = take();
            if (descriptorsOpenOn(path) != 0) fail(path + " is still open");
        } else if (command == "expect-unmapped") {
            if (libraryIsMapped()) fail("libdaridav.so is still mapped after dlclose");
        } else if (command == "expect-closed-at-exit") {
            pathCheckedAtExit = take();
            std::atexit(expectClosedAtExit);
        } else if (command == "show-while-logging") {
            showWhileLogging();
        } else if (command == "expect-no-zombies") {
            if (const int zombies = zombieChildren())
                fail(std::to_string(zombies) + " zombie children");
        } else if (command == "ignore-sigchld") {
            signal(SIGCHLD, SIG_IGN);
        } else if (command == "reap-in-sigchld-handler") {
            struct sigaction action {};
            action.sa_handler = reapAnyChild;
            action.sa_flags = SA_RESTART;
            sigaction(SIGCHLD, &action, nullptr);
        } else if (command == "start-own-child") {
            ownChild = fork();
            if (ownChild == 0) _exit(7);
        } else if (command == "expect-own-child-unreaped") {
            int status = 0;
            if (waitpid(ownChild, &status, 0) != ownChild || WEXITSTATUS(status) != 7) {
                fail("the host's own child was reaped by someone else");
            }
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(take())));
        } else if (command == "exit") {
            std::exit(0);
        } else if (command == "kill") {
            kill(getpid(), SIGKILL);
#ifdef DARIDAV_HOST_USES_LOG4CPP
        } else if (command == "host-appender") {
            // The host's own appender, on its own category or on the root ("").
            const std::string category = take();
            auto* appender = new log4cpp::FileAppender("host", take());
            auto* layout = new log4cpp::PatternLayout();
            layout->setConversionPattern("%m%n");
            appender->setLayout(layout);
            (category.empty() ? log4cpp::Category::getRoot()
                              : log4cpp::Category::getInstance(category))
                .addAppender(appender);
        } else if (command == "host-root-priority") {
            log4cpp::Category::setRootPriority(std::stoi(take()));
        } else if (command == "host-log") {
            const std::string category = take();
            (category.empty() ? log4cpp::Category::getRoot()
                              : log4cpp::Category::getInstance(category))
                .log(log4cpp::Priority::EMERG, take());
#endif
        } else {
            fail("unknown command " + command);
        }
    }
    return 0;
}
