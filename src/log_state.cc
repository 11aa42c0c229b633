#include "log_state.h"

namespace daridav {

// In static storage, zero until the first InitLogFile: there is no first use to guard.
LogState logState;

}  // namespace daridav
