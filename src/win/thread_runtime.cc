// Windows gives a DLL's threads their thread-local storage as they start, so there is
// nothing to prepare.
#include "platform.h"

namespace daridav::platform {

bool prepareThreadForExceptions() noexcept {
    return true;
}

}  // namespace daridav::platform
