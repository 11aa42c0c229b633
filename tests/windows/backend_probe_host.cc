// A Windows host for the backend probe DLL, run under Wine by the Linux tests. One command
// per run:
//   unload MARKER     load, arm the unload hook, run a thread, FreeLibrary
//   exit MARKER       load, arm, leave a thread running, return from main
//   unarmed MARKER    load and FreeLibrary without arming
//   echo TEXT         send TEXT to the debugger's output channel
//   show PATH         the shell's "open" on PATH, through the backend and directly
//   last-error TEXT   the last-error code around an exported call that echoes TEXT
//   append PATH       opens the log file at PATH twice, writing a record each time
//   reopen PATH       closes the log file at PATH and opens it again, writing around it
#include <windows.h>
// Needs windows.h before it.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HMODULE probe = nullptr;

template <typename Function>
Function probeFunction(const char* name) {
    const FARPROC found = ::GetProcAddress(probe, name);
    if (found == nullptr) {
        std::fprintf(stderr, "no %s in the probe DLL\n", name);
        std::exit(3);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

DWORD WINAPI returnAtOnce(void*) {
    return 0;
}

DWORD WINAPI sayStartedAndSleepForever(void* started) {
    ::SetEvent(static_cast<HANDLE>(started));
    ::Sleep(INFINITE);
    return 0;
}

void armUnloadHook(const char* marker) {
    probeFunction<void (*)(const char*)>("ProbeArmUnloadHook")(marker);
}

// A thread that starts and ends while the DLL is loaded: the thread notifications.
void runOneThread() {
    const HANDLE thread = ::CreateThread(nullptr, 0, returnAtOnce, nullptr, 0, nullptr);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: backend_probe_host COMMAND ARGUMENT\n");
        return 2;
    }
    const char* command = argv[1];
    const char* argument = argv[2];
    probe = ::LoadLibraryA("daridav_backend_probe.dll");
    if (probe == nullptr) {
        std::fprintf(stderr, "cannot load the probe DLL: %lu\n", ::GetLastError());
        return 3;
    }
    if (std::strcmp(command, "unload") == 0) {
        armUnloadHook(argument);
        runOneThread();
        std::printf("freed %d\n", ::FreeLibrary(probe) ? 1 : 0);
    } else if (std::strcmp(command, "exit") == 0) {
        armUnloadHook(argument);
        // Returns only once the thread runs: one that ExitProcess ends while still starting
        // up crashes 32-bit Wine itself, before any code of ours is involved.
        const HANDLE started = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ::CloseHandle(::CreateThread(nullptr, 0, sayStartedAndSleepForever, started, 0, nullptr));
        if (::WaitForSingleObject(started, 10000) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "the sleeping thread did not start\n");
            return 4;
        }
        std::printf("exiting\n");
    } else if (std::strcmp(command, "unarmed") == 0) {
        std::printf("freed %d\n", ::FreeLibrary(probe) ? 1 : 0);
    } else if (std::strcmp(command, "echo") == 0) {
        probeFunction<void (*)(const char*)>("ProbeOutputDebugString")(argument);
    } else if (std::strcmp(command, "show") == 0) {
        const intptr_t throughBackend =
            probeFunction<intptr_t (*)(const char*)>("ProbeOpenDocument")(argument);
        const intptr_t direct = reinterpret_cast<intptr_t>(
            ::ShellExecuteA(nullptr, "open", argument, nullptr, nullptr, SW_SHOWNORMAL));
        std::printf("%lld %lld\n", static_cast<long long>(throughBackend),
                    static_cast<long long>(direct));
    } else if (std::strcmp(command, "last-error") == 0) {
        ::SetLastError(1234);
        probeFunction<void (*)(const char*)>("ProbeExportedCall")(argument);
        std::printf("%lu\n", ::GetLastError());
    } else if (std::strcmp(command, "append") == 0) {
        const auto append =
            probeFunction<int (*)(const char*, const char*)>("ProbeAppendToLogFile");
        // A line feed, and a carriage return before one, inside the record too.
        const int first = append(argument, "first\nrecord\r\n");
        const int second = append(argument, "second record\n");
        std::printf("inheritable %d %d\n", first, second);
    } else if (std::strcmp(command, "reopen") == 0) {
        const auto reopen = probeFunction<int (*)(const char*)>("ProbeCloseAndReopenLogFile");
        std::printf("reopened %d\n", reopen(argument));
    } else {
        std::fprintf(stderr, "unknown command %s\n", command);
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
