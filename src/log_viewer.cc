// Putting the log in front of the user: the desktop opens the stored path.
#include "call_scope.h"
#include "daridav.h"
#include "log_state.h"
#include "platform.h"
#include "shell_result.h"

namespace daridav {
namespace {

intptr_t showLogFile() noexcept {
    const CallScope guard;
    // A path that did not fit was not stored; opening whatever is left could show another
    // file than the log.
    if (logState.logFilePathTooLong) {
        return kShellPathNotFound;
    }
    return platform::openDocument(logState.logFilePath);
}

}  // namespace
}  // namespace daridav

extern "C" intptr_t DARIDAV_CALL ShowLogFile(void) {
    const daridav::HeldCancellation cancellation;
    const intptr_t result = daridav::showLogFile();
    cancellation.giveBack();
    return result;
}
