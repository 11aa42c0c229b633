// The wall clock that stamps the echo and the record alike.
#include <windows.h>

#include <cstdint>

#include "platform.h"

namespace daridav::platform {

channel::LoggedTime wallClockNow() noexcept {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // Tenths of a microsecond since 1601, the Windows epoch.
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr uint64_t kTicksTo1970 = 116444736000000000ULL;
    const uint64_t sinceEpoch = ticks - kTicksTo1970;
    return {static_cast<int64_t>(sinceEpoch / 10'000'000),
            static_cast<uint32_t>(sinceEpoch % 10'000'000 / 10)};
}

}  // namespace daridav::platform
