// The wall clock that stamps the echo and the record alike.
#include <time.h>

#include <cstdint>

#include "platform.h"

namespace daridav::platform {

channel::LoggedTime wallClockNow() noexcept {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return {int64_t{now.tv_sec}, static_cast<uint32_t>(now.tv_nsec / 1000)};
}

}  // namespace daridav::platform
