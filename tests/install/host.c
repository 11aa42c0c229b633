/* An outside host, built against an installed daridav: logs one record at each level. */
#include <daridav.h>
#include <stdio.h>

/* The header's version, tested as a host would test it. */
#if !defined(DARIDAV_VERSION_NUMBER) || DARIDAV_VERSION_NUMBER < 10000
#error "daridav 1.0.0 or later is needed"
#endif
#if DARIDAV_VERSION_NUMBER != \
    DARIDAV_VERSION_MAJOR * 10000 + DARIDAV_VERSION_MINOR * 100 + DARIDAV_VERSION_PATCH
#error "DARIDAV_VERSION_NUMBER disagrees with the three parts"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    InitLogFile(argv[1]);
    LogMessage("daridav %s", DARIDAV_VERSION);
    LogInfo("info");
    LogWarn("warn");
    LogError("error");
    DeInitLogFile();
    return 0;
}
