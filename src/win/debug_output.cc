// The echo goes to the debugger's output channel, as a debugger or DebugView shows it.
#include <windows.h>

#include <cstdint>

#include "platform.h"

namespace daridav::platform {

WallTime wallClockNow() noexcept {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // Tenths of a microsecond since 1601, the Windows epoch.
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;
    const uint64_t sinceEpoch = ticks - kTicksTo1970;
    return {static_cast<int64_t>(sinceEpoch / 10'000'000),
            static_cast<uint32_t>(sinceEpoch % 10'000'000 / 10)};
}

// The debugger stamps what it receives itself.
void outputDebugString(const char* text, const WallTime&) noexcept {
    ::OutputDebugStringA(text);
}

// OutputDebugStringA drops nothing that it could report, and holds nothing of ours between
// calls.
void reportDroppedEchoes() noexcept {}
void closeDebugChannel() noexcept {}

}  // namespace daridav::platform
