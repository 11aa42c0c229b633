/* cc quick_start.c $(pkg-config --cflags --libs daridav) */
#include <daridav.h>

int main(void) {
    InitLogFile("quick-start.log.html");
    LogInfo("started %d jobs", 3);
    LogWarn("disk at %d%% of its quota", 91);
    LogError("could not reach %s", "backup-host");
    DeInitLogFile();
    return 0;
}
