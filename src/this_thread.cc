#include "this_thread.h"

#include <type_traits>

namespace daridav {

// A library loaded with dlopen gets its thread_local storage from the loader at each
// thread's first use, with a malloc whose failure aborts the process. The initial-exec
// model puts these few bytes in the space the loader keeps for it from the start instead;
// being trivial, they also need no constructor or destructor per thread.
static_assert(std::is_trivially_destructible_v<ThisThread>);
static_assert(sizeof(ThisThread) <= 64);

ThisThread& thisThread() noexcept {
#if defined(__ELF__)
    static thread_local ThisThread state __attribute__((tls_model("initial-exec")));
#else
    static thread_local ThisThread state;
#endif
    return state;
}

}  // namespace daridav
