// The Windows side, as far as this machine can take it, for both widths: the import library
// that hosts link with, read back from programs linked against it; the DLL's export table as
// the linker makes it; and the Win32 backend run under Wine in a DLL of its own. log4cpp has
// no Windows build here, so the probe DLL stands a recorder in for the facade's close.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace daridav::test {
namespace {

struct WindowsBuild {
    std::string name;
    std::string folder;  // the cross build's binary folder
    std::string binutilsPrefix;
    std::string symbolPrefix;  // what cdecl puts in front of a C name
    std::string wineLoader;    // runs this width's programs
};

// GoogleTest names a case's width by this.
void PrintTo(const WindowsBuild& build, std::ostream* out) {
    *out << build.name;
}

const std::vector<WindowsBuild>& windowsBuilds() {
    static const std::vector<WindowsBuild> builds{
        {"x86_64", DARIDAV_WINDOWS_BUILD_X86_64, "x86_64-w64-mingw32-", "", DARIDAV_WINE64},
        {"i686", DARIDAV_WINDOWS_BUILD_I686, "i686-w64-mingw32-", "_", DARIDAV_WINE32},
    };
    return builds;
}

HostRun runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    return runProgram(arguments, {.program = tool});
}

// The daridav.dll entries of a program's import table: ordinal or hint, and name.
std::vector<std::pair<int, std::string>> importsFromDaridav(const std::string& objdumpOutput) {
    std::vector<std::pair<int, std::string>> imports;
    std::istringstream lines(objdumpOutput);
    std::string line;
    while (std::getline(lines, line) && line.find("DLL Name: daridav.dll") == std::string::npos) {
    }
    std::getline(lines, line);  // the column heads
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream fields(line);
        std::string address, name;
        int ordinal = 0;
        fields >> address >> ordinal >> name;
        imports.emplace_back(ordinal, name);
    }
    return imports;
}

// The export table that hosts bind to: ordinals 1 to 6 without a name, 7 by name too.
struct Export {
    std::string function;
    int ordinal;
    bool named;
};
const std::vector<Export> kExportTable{
    {"InitLogFile", 1, false},  {"LogMessage", 2, false}, {"LogInfo", 3, false},
    {"LogWarn", 4, false},      {"LogError", 5, false},   {"ShowLogFile", 6, false},
    {"DeInitLogFile", 7, true},
};

class ImportLibrary : public ::testing::TestWithParam<WindowsBuild> {};

TEST_P(ImportLibrary, BindsEachFunctionByItsOrdinalAndOnlyDeInitLogFileByName) {
    const WindowsBuild& build = GetParam();
    for (const Export& entry : kExportTable) {
        SCOPED_TRACE(entry.function);
        const HostRun dump =
            runTool(build.binutilsPrefix + "objdump",
                    {"-p", build.folder + "/tests/windows/import_" + entry.function + ".exe"});
        ASSERT_TRUE(ranCleanly(dump));
        EXPECT_EQ(importsFromDaridav(dump.output),
                  (std::vector<std::pair<int, std::string>>{
                      {entry.ordinal, entry.named ? entry.function : "<none>"}}));
    }
}

TEST_P(ImportLibrary, OffersTheSevenFunctionsAndNothingElse) {
    const WindowsBuild& build = GetParam();
    const HostRun symbols = runTool(build.binutilsPrefix + "nm",
                                    {"--defined-only", build.folder + "/libdaridav.dll.a"});
    ASSERT_TRUE(ranCleanly(symbols));
    std::vector<std::string> imported;
    std::istringstream lines(symbols.output);
    for (std::string line; std::getline(lines, line);) {
        const std::string marker = " I __imp_" + build.symbolPrefix;
        if (const size_t at = line.find(marker); at != std::string::npos) {
            imported.push_back(line.substr(at + marker.size()));
        }
    }
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported,
              (std::vector<std::string>{"DeInitLogFile", "InitLogFile", "LogError", "LogInfo",
                                        "LogMessage", "LogWarn", "ShowLogFile"}));
}

INSTANTIATE_TEST_SUITE_P(Widths, ImportLibrary, ::testing::ValuesIn(windowsBuilds()),
                         [](const auto& info) { return info.param.name; });

// daridav.dll as the linker makes it from the facade's and the backend's objects and
// daridav.def, its log4cpp symbols bound to an import library of just those.
class LinkedDll : public ::testing::TestWithParam<WindowsBuild> {};

TEST_P(LinkedDll, ExportsEachFunctionAtItsOrdinalAndOnlyDeInitLogFileByName) {
    const WindowsBuild& build = GetParam();
    const std::string dll = build.folder + "/daridav.dll";
    const HostRun dump = runTool(build.binutilsPrefix + "objdump", {"-p", dll});
    ASSERT_TRUE(ranCleanly(dump));
    const HostRun symbols = runTool(build.binutilsPrefix + "nm", {"--defined-only", dll});
    ASSERT_TRUE(ranCleanly(symbols));

    std::smatch match;
    ASSERT_TRUE(std::regex_search(dump.output, match, std::regex("ImageBase\\s+([0-9a-f]+)")));
    const unsigned long long imageBase = std::stoull(match[1], nullptr, 16);
    // Ordinal to address, and the names that the table gives, by ordinal.
    std::map<int, unsigned long long> addressOf;
    std::map<int, std::string> nameOf;
    const std::regex exported("\\[ *\\d+\\] \\+base\\[ *(\\d+)\\] ([0-9a-f]+) Export RVA");
    const std::regex named("^\\s*\\[ *(\\d+)\\] (\\S+)$");
    std::istringstream lines(dump.output);
    bool inNameTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, exported)) {
            addressOf[std::stoi(match[1])] = imageBase + std::stoull(match[2], nullptr, 16);
        } else if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            inNameTable = true;
        } else if (inNameTable && std::regex_search(line, match, named)) {
            nameOf[std::stoi(match[1]) + 1] = match[2];  // an index into the address table
        } else if (line.empty()) {
            inNameTable = false;
        }
    }

    std::map<std::string, unsigned long long> symbolAddress;
    std::istringstream symbolLines(symbols.output);
    for (std::string address, kind, name; symbolLines >> address >> kind >> name;) {
        symbolAddress[name] = std::stoull(address, nullptr, 16);
    }
    std::map<int, std::string> expectedNames;
    ASSERT_EQ(addressOf.size(), kExportTable.size());
    for (const Export& entry : kExportTable) {
        SCOPED_TRACE(entry.function);
        EXPECT_EQ(addressOf[entry.ordinal], symbolAddress[build.symbolPrefix + entry.function]);
        if (entry.named) {
            expectedNames[entry.ordinal] = entry.function;
        }
    }
    EXPECT_EQ(nameOf, expectedNames);
}

INSTANTIATE_TEST_SUITE_P(Widths, LinkedDll, ::testing::ValuesIn(windowsBuilds()),
                         [](const auto& info) { return info.param.name; });

// One Wine prefix for the whole suite, both widths, in a temporary folder with everything
// Wine makes: no display, no desktop integration, its server's socket inside the folder too.
class Win32BackendUnderWine : public ::testing::TestWithParam<WindowsBuild> {
  protected:
    static void SetUpTestSuite() {
        wineRoot = new TempDir;
        std::filesystem::create_directories(wineRoot->path("tmp"));
        std::filesystem::create_directories(wineRoot->path("home"));
        environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + wineRoot->path("home"),
            "WINEPREFIX=" + wineRoot->path("prefix"),
            "TMPDIR=" + wineRoot->path("tmp"),
            "WINEDEBUG=-all,+debugstr",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
        };
        // A server that outlives each run, so that the next starts at once; the suite stops
        // it at the end, and should the suite die first, it stops itself 30 s after the
        // last run.
        std::filesystem::create_directories(wineRoot->path("prefix"));
        const HostRun server = runWineServer("-p30");
        ASSERT_EQ(server.exitCode, 0) << server.errors;
        const HostRun boot = runWine(DARIDAV_WINE64, {"wineboot", "--init"}, {}, 90);
        ASSERT_EQ(boot.exitCode, 0) << boot.errors;
    }

    void SetUp() override {
        if (!std::filesystem::exists(GetParam().wineLoader)) {
            GTEST_SKIP() << "no " << GetParam().wineLoader
                         << " on this machine: bash scripts/setup wine32 installs it";
        }
    }

    static void TearDownTestSuite() {
        runWineServer("-k");
        delete wineRoot;
        wineRoot = nullptr;
    }

    static HostRun runWine(const std::string& loader, const std::vector<std::string>& arguments,
                           const std::string& workingDirectory, int timeoutSeconds = 30) {
        return runProgram(arguments, {.program = loader,
                                      .environment = environment,
                                      .onlyTheGivenEnvironment = true,
                                      .workingDirectory = workingDirectory,
                                      .timeoutSeconds = timeoutSeconds});
    }

    static HostRun runWineServer(const std::string& option) {
        return runProgram({option}, {.program = DARIDAV_WINESERVER,
                                     .environment = environment,
                                     .onlyTheGivenEnvironment = true});
    }

    HostRun probe(const std::string& command, const std::string& argument) const {
        return runWine(GetParam().wineLoader, {"backend_probe_host.exe", command, argument},
                       probeFolder());
    }

    std::string probeFolder() const { return GetParam().folder + "/tests/windows"; }

    // Wine shows the Linux file system as drive Z:.
    static std::string windowsPath(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return "Z:" + path;
    }

    std::string pathInTest(const std::string& name) const { return dir.path(name); }

    static inline TempDir* wineRoot = nullptr;
    static inline std::vector<std::string> environment;
    TempDir dir;
};

// The probe host's standard output is a Windows text-mode stream: its lines end in CR LF.

TEST_P(Win32BackendUnderWine, TheLogFileStoresEachLineFeedAsCarriageReturnAndLineFeed) {
    std::ofstream(pathInTest("log.html")) << "kept";
    const HostRun run = probe("append", windowsPath(pathInTest("log.html")));
    ASSERT_TRUE(exitedWith(run, 0));
    // Neither open gave a handle that a program started by the host would inherit.
    EXPECT_EQ(run.output, "inheritable 0 0\r\n");
    // Appended after what the file held; a carriage return is stored as it is.
    EXPECT_EQ(readFile(pathInTest("log.html")), "keptfirst\r\nrecord\r\r\nsecond record\r\n");
}

// log4cpp's closeAll, then its reopenAll: the file is written again after the reopen, and
// nothing goes to the closed number meanwhile or after a second close.
TEST_P(Win32BackendUnderWine, TheLogFileClosedAndReopenedIsWrittenAgain) {
    const HostRun run = probe("reopen", windowsPath(pathInTest("log.html")));
    ASSERT_TRUE(exitedWith(run, 0));
    EXPECT_EQ(run.output, "reopened 1\r\n");
    EXPECT_EQ(readFile(pathInTest("log.html")), "before\r\nafter\r\n");
}

TEST_P(Win32BackendUnderWine, FreeLibraryRunsTheCloseOnceWhileTheOtherThreadsStillRun) {
    const HostRun run = probe("unload", windowsPath(pathInTest("closes")));
    ASSERT_TRUE(exitedWith(run, 0));
    EXPECT_EQ(run.output, "freed 1\r\n");
    // A thread started and ended in between: its notifications closed nothing.
    EXPECT_EQ(readFile(pathInTest("closes")), "closed\n");
}

TEST_P(Win32BackendUnderWine, TheEndOfTheProcessRunsTheCloseOnceAndSaysTheOtherThreadsAreGone) {
    // main returns while another thread sleeps: ExitProcess ends that thread before the
    // DLL hears of the detach.
    const HostRun run = probe("exit", windowsPath(pathInTest("closes")));
    ASSERT_TRUE(exitedWith(run, 0));
    EXPECT_EQ(run.output, "exiting\r\n");
    EXPECT_EQ(readFile(pathInTest("closes")), "closed, other threads gone\n");
}

TEST_P(Win32BackendUnderWine, NothingIsClosedAtUnloadWhenNoLogWasEverOpened) {
    const HostRun run = probe("unarmed", windowsPath(pathInTest("closes")));
    ASSERT_TRUE(exitedWith(run, 0));
    EXPECT_EQ(run.output, "freed 1\r\n");
    EXPECT_FALSE(std::filesystem::exists(pathInTest("closes")));
}

TEST_P(Win32BackendUnderWine, TheEchoIsOutputDebugStringAWithExactlyTheText) {
    const HostRun run = probe("echo", "[INFO] started 3 jobs");
    ASSERT_TRUE(exitedWith(run, 0));
    // Wine's debugstr channel reports each OutputDebugStringA, quoted.
    std::vector<std::string> echoes;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) {
        if (const size_t at = line.find("OutputDebugStringA "); at != std::string::npos) {
            echoes.push_back(line.substr(at + 19));
        }
    }
    EXPECT_EQ(echoes, (std::vector<std::string>{"\"[INFO] started 3 jobs\""}));
}

TEST_P(Win32BackendUnderWine, TheShellsAnswerToOpenReachesTheHostUnchanged) {
    std::ofstream(pathInTest("log.daridav-test")) << "a log nothing is associated with\n";
    struct Case {
        std::string what;
        std::string path;
        bool succeeds;
    };
    const std::vector<Case> cases{
        {"a missing file", windowsPath(pathInTest("missing.log.html")), false},
        {"a file no program is associated with", windowsPath(pathInTest("log.daridav-test")),
         false},
        {"an empty path, as before InitLogFile", "", false},
        {"a program, which opening starts", windowsPath(probeFolder() + "/does_nothing.exe"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HostRun run = probe("show", c.path);
        ASSERT_TRUE(exitedWith(run, 0));
        // The backend's result, then ShellExecuteA's own for the same request.
        long long throughBackend = 0, direct = 0;
        std::istringstream(run.output) >> throughBackend >> direct;
        EXPECT_EQ(throughBackend, direct);
        EXPECT_EQ(throughBackend > 32, c.succeeds) << throughBackend;
    }
    EXPECT_EQ(probe("show", windowsPath(pathInTest("missing.log.html"))).output, "2 2\r\n");
}

TEST_P(Win32BackendUnderWine, AnExportedCallLeavesTheLastErrorCodeAsItFoundIt) {
    // The call echoes and fails a file operation in between, as a failed write would.
    const HostRun run = probe("last-error", "text");
    ASSERT_TRUE(exitedWith(run, 0));
    EXPECT_EQ(run.output, "1234\r\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, Win32BackendUnderWine, ::testing::ValuesIn(windowsBuilds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace daridav::test
