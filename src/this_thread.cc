#include "this_thread.h"

namespace daridav {

ThisThread& thisThread() noexcept {
    thread_local ThisThread state;
    return state;
}

}  // namespace daridav
