#include "append_benchmarks.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "daridav.h"
#include "debug_channel_drain.h"
#include "debug_channel_packet.h"

namespace daridav::bench {
namespace {

const char kOpeningTag[] =
    "<p style=\"font-family: Verdana, Arial, Helvetica, sans-serif;color: #0066AA;"
    "font-weight: bold;\">";
const std::string kLog4cppPattern = std::string(kOpeningTag) + "%d{%Y-%m-%d  %H:%M:%S} :<p>   %m%n";
const std::string kSpdlogPattern = std::string(kOpeningTag) + "%Y-%m-%d  %H:%M:%S :<p>   %v";

const std::string kLongText(kLongMessage, 'x');

std::string fileOfWay(const char* way) {
    return benchFile(std::string(way) + ".html");
}

void removeFile(const char* way) {
    std::filesystem::remove(fileOfWay(way));
}

// The floor: the same record formatted by hand and written with one write.
int floorFile = -1;

void appendByHand(benchmark::State& state) {
    const bool longMessage = state.range(0) == kLongMessage;
    char record[kRecordByHandSize];
    for (auto _ : state) {
        const size_t length = formatRecordByHand(record, longMessage);
        benchmark::DoNotOptimize(::write(floorFile, record, length));
    }
    state.SetItemsProcessed(state.iterations());
}

// log4cpp on its own: the same pattern, a FileAppender and Category::log.
log4cpp::Category* log4cppCategory = nullptr;

void appendWithLog4cpp(benchmark::State& state) {
    const bool longMessage = state.range(0) == kLongMessage;
    for (auto _ : state) {
        if (longMessage) {
            log4cppCategory->log(log4cpp::Priority::INFO, "[INFO] %s", kLongText.c_str());
        } else {
            log4cppCategory->log(log4cpp::Priority::INFO, "[INFO] started %d jobs", 3);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// log4cpp at its leanest: the text made already and handed over as it is, so that only the
// event, the layout and the write are left, which LogInfo does too.
void appendTextWithLog4cpp(benchmark::State& state) {
    const std::string text =
        state.range(0) == kLongMessage ? "[INFO] " + kLongText : "[INFO] started 3 jobs";
    for (auto _ : state) {
        log4cppCategory->info(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void setUpLog4cpp(const benchmark::State&) {
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern(kLog4cppPattern);
    auto* appender = new log4cpp::FileAppender("bench", fileOfWay("log4cpp"));
    appender->setLayout(layout);
    log4cppCategory = &log4cpp::Category::getInstance("bench-log4cpp");
    log4cppCategory->setAdditivity(false);
    log4cppCategory->setPriority(log4cpp::Priority::INFO);
    log4cppCategory->addAppender(appender);
}

void tearDownLog4cpp(const benchmark::State&) {
    log4cppCategory->removeAllAppenders();
    removeFile("log4cpp");
}

// spdlog with a file sink, flushed after every message so that each record is on disk
// when the call returns.
std::shared_ptr<spdlog::logger> spdlogLogger;

void appendWithSpdlog(benchmark::State& state) {
    const bool longMessage = state.range(0) == kLongMessage;
    for (auto _ : state) {
        if (longMessage) {
            spdlogLogger->info("[INFO] {}", kLongText);
        } else {
            spdlogLogger->info("[INFO] started {} jobs", 3);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Our library, through its exported LogInfo.
void appendWithLogInfo(benchmark::State& state) {
    const bool longMessage = state.range(0) == kLongMessage;
    for (auto _ : state) {
        if (longMessage) {
            LogInfo("%s", kLongText.c_str());
        } else {
            LogInfo("started %d jobs", 3);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

std::unique_ptr<DebugChannelDrain> drain;
// The listeners of a "LogInfo, ... listener" row.
std::vector<std::unique_ptr<DebugChannelDrain>> drains;

// The echo's floor: the packet that LogInfo sends, sent as the library sends it, in one
// sendmsg on one connection to a listener that reads, with nothing else around it.
int echoSocket = -1;

void sendByHand(benchmark::State& state) {
    const std::string text =
        state.range(0) == kLongMessage ? "[INFO] " + kLongText : "[INFO] started 3 jobs";
    char header[channel::kTextHeaderSize];
    channel::writeTextHeader(header, channel::kTextMark, 0, {std::time(nullptr), 0});
    iovec packet[2] = {{header, sizeof header}, {const_cast<char*>(text.data()), text.size()}};
    msghdr message{};
    message.msg_iov = packet;
    message.msg_iovlen = 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::sendmsg(echoSocket, &message, MSG_DONTWAIT | MSG_NOSIGNAL));
    }
    state.SetItemsProcessed(state.iterations());
}

void registerWay(const char* name, void (*function)(benchmark::State&),
                 void (*setUp)(const benchmark::State&), void (*tearDown)(const benchmark::State&),
                 bool oneThreadOnly = false) {
    benchmark::internal::Benchmark* way = benchmark::RegisterBenchmark(name, function)
                                              ->Arg(kShortMessage)
                                              ->Arg(kLongMessage)
                                              ->Threads(1);
    if (!oneThreadOnly) way->Threads(4)->Threads(8)->Threads(16);
    way->UseRealTime()->Setup(setUp)->Teardown(tearDown);
}

// LogInfo with listeners of the user's and of the system's channel, each draining on a
// thread of its own.
template <int kUserListeners, int kSystemListeners>
void setUpListeners(const benchmark::State&) {
    for (int i = 0; i < kUserListeners; ++i) {
        drains.push_back(std::make_unique<DebugChannelDrain>(channel::ChannelScope::kUser));
    }
    for (int i = 0; i < kSystemListeners; ++i) {
        drains.push_back(std::make_unique<DebugChannelDrain>(channel::ChannelScope::kSystem));
    }
    // Let the library notice the new listeners before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    InitLogFile(fileOfWay("daridav").c_str());
}

void tearDownListeners(const benchmark::State&) {
    DeInitLogFile();
    drains.clear();
    removeFile("daridav");
}

}  // namespace

size_t formatRecordByHand(char* record, bool longMessage) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local;
    localtime_r(&now.tv_sec, &local);
    char dateTime[32];
    std::strftime(dateTime, sizeof dateTime, "%Y-%m-%d  %H:%M:%S", &local);
    const int length =
        longMessage
            ? std::snprintf(record, kRecordByHandSize, "%s%s :<p>   [INFO] %s\r\n", kOpeningTag,
                            dateTime, kLongText.c_str())
            : std::snprintf(record, kRecordByHandSize, "%s%s :<p>   [INFO] started %d jobs\r\n",
                            kOpeningTag, dateTime, 3);
    return static_cast<size_t>(length);
}

void registerAppendBenchmarks() {
    registerWay(
        "floor", appendByHand,
        [](const benchmark::State&) {
            floorFile = ::open(fileOfWay("floor").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        },
        [](const benchmark::State&) {
            ::close(floorFile);
            removeFile("floor");
        });
    registerWay("log4cpp", appendWithLog4cpp, setUpLog4cpp, tearDownLog4cpp);
    // One thread shows what of log4cpp's cost no caller of it can avoid.
    registerWay("log4cpp, no printf", appendTextWithLog4cpp, setUpLog4cpp, tearDownLog4cpp, true);
    registerWay(
        "spdlog, flush each", appendWithSpdlog,
        [](const benchmark::State&) {
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fileOfWay("spdlog"));
            spdlogLogger = std::make_shared<spdlog::logger>("bench", sink);
            spdlogLogger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
                kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
            spdlogLogger->flush_on(spdlog::level::info);
        },
        [](const benchmark::State&) {
            spdlogLogger.reset();
            removeFile("spdlog");
        });
    registerWay(
        "LogInfo", appendWithLogInfo,
        [](const benchmark::State&) { InitLogFile(fileOfWay("daridav").c_str()); },
        [](const benchmark::State&) {
            DeInitLogFile();
            removeFile("daridav");
        });
    registerWay(
        "sendmsg, listener", sendByHand,
        [](const benchmark::State&) {
            drain = std::make_unique<DebugChannelDrain>();
            sockaddr_un listener{};
            listener.sun_family = AF_UNIX;
            std::strncpy(listener.sun_path, drain->path().c_str(), sizeof listener.sun_path - 1);
            echoSocket = ::socket(AF_UNIX, channel::kDebugChannelSocketType | SOCK_CLOEXEC, 0);
            const int burst = 4 << 20;  // as the library asks for
            ::setsockopt(echoSocket, SOL_SOCKET, SO_SNDBUF, &burst, sizeof burst);
            ::connect(echoSocket, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
        },
        [](const benchmark::State&) {
            ::close(echoSocket);
            drain.reset();
        },
        // Threads that only send outrun any listener: their rows would time packets that a
        // full queue drops.
        true);
    registerWay("LogInfo, listener", appendWithLogInfo, setUpListeners<1, 0>, tearDownListeners);
    registerWay("LogInfo, 2 listeners", appendWithLogInfo, setUpListeners<2, 0>, tearDownListeners);
    // Only root may listen on the system's channel; elsewhere the row is left out.
    if (::geteuid() == 0) {
        registerWay("LogInfo, system listener", appendWithLogInfo, setUpListeners<0, 1>,
                    tearDownListeners);
    }
}

}  // namespace daridav::bench
