// Putting the log in front of the user: the desktop opens the stored path.
#include "call_scope.h"
#include "daridav.h"
#include "log_state.h"
#include "platform.h"
#include "shell_result.h"

extern "C" intptr_t DARIDAV_CALL ShowLogFile(void) noexcept {
    const daridav::CallScope guard;
    // A path that did not fit was not stored; opening whatever is left could show another
    // file than the log.
    if (daridav::logState.logFilePathTooLong) {
        return daridav::kShellPathNotFound;
    }
    return daridav::platform::openDocument(daridav::logState.logFilePath);
}
