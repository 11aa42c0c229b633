// The Win32 backend in a DLL of its own, for Wine: log4cpp has no Windows build here, so
// a stand-in takes the facade's close and writes down each time it runs.
#include <io.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform.h"
#include "win/text_mode_log_file.h"

namespace {

std::string closeMarkerPath;

// Appends one line with plain Win32 calls: at the end of the process nothing else is sure.
bool closeLogStandIn(bool otherThreadsGone) {
    const HANDLE marker = ::CreateFileA(closeMarkerPath.c_str(), FILE_APPEND_DATA, 0, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) {
        return true;
    }
    const char* line = otherThreadsGone ? "closed, other threads gone\n" : "closed\n";
    DWORD written = 0;
    ::WriteFile(marker, line, static_cast<DWORD>(std::char_traits<char>::length(line)), &written,
                nullptr);
    ::CloseHandle(marker);
    return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) void ProbeArmUnloadHook(const char* markerPath) {
    closeMarkerPath = markerPath;
    daridav::platform::armUnloadHook(closeLogStandIn);
}

__declspec(dllexport) void ProbeOutputDebugString(const char* text) {
    daridav::platform::outputDebugString(text, daridav::platform::wallClockNow());
}

__declspec(dllexport) intptr_t ProbeOpenDocument(const char* path) {
    return daridav::platform::openDocument(path);
}

// What an exported call does around the echo and a failed file operation.
__declspec(dllexport) void ProbeExportedCall(const char* text) {
    const unsigned long saved = daridav::platform::enterExportedCall();
    daridav::platform::outputDebugString(text, daridav::platform::wallClockNow());
    ::DeleteFileA("Z:\\daridav-probe\\no such file");
    daridav::platform::leaveExportedCall(saved);
}

// Opens the log file as the appender does, writes text as one record, and closes it.
// Returns -1 when the open failed, else whether the handle was inheritable.
__declspec(dllexport) int ProbeAppendToLogFile(const char* path, const char* text) {
    // The backend's log file is always this one.
    const std::unique_ptr<daridav::platform::LogFile> opened =
        daridav::platform::openLogFile(path, 0644, nullptr);
    auto* file = static_cast<daridav::platform::TextModeLogFile*>(opened.get());
    if (file->descriptor() < 0) {
        return -1;
    }
    DWORD handleFlags = 0;
    ::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(file->descriptor())),
                           &handleFlags);
    file->writeRecord(daridav::platform::TextFileBytes(text), 0);
    return (handleFlags & HANDLE_FLAG_INHERIT) != 0 ? 1 : 0;
}

// log4cpp's closeAll and then reopenAll on the log file: a record while it is closed is
// dropped, and one after the reopen is written. Returns what reopen returned.
__declspec(dllexport) int ProbeCloseAndReopenLogFile(const char* path) {
    const std::unique_ptr<daridav::platform::LogFile> file =
        daridav::platform::openLogFile(path, 0644, nullptr);
    file->writeRecord(daridav::platform::TextFileBytes("before\n"), 0);
    file->close();
    file->writeRecord(daridav::platform::TextFileBytes("while closed\n"), 0);
    const bool reopened = file->reopen();
    file->writeRecord(daridav::platform::TextFileBytes("after\n"), 0);
    file->close();
    file->writeRecord(daridav::platform::TextFileBytes("after the second close\n"), 0);
    return reopened ? 1 : 0;
}

}  // extern "C"
