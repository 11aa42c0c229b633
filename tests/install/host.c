/* An outside host, built against an installed daridav: logs one record at each level. */
#include <daridav.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    InitLogFile(argv[1]);
    LogMessage("daridav %d.%d.%d", DARIDAV_VERSION_MAJOR, DARIDAV_VERSION_MINOR,
               DARIDAV_VERSION_PATCH);
    LogInfo("info");
    LogWarn("warn");
    LogError("error");
    DeInitLogFile();
    return 0;
}
