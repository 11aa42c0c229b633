// Windows processes are not forked, so no call can be caught inside log4cpp by a fork.
#include "platform.h"

namespace daridav::platform {

void armForkHooks(void (*)(), void (*)(), void (*)()) {}

}  // namespace daridav::platform
