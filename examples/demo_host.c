/* A host program: opens a log in the working directory, logs from a few threads at every
 * level, closes the log and says where it is. */
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "daridav.h"

enum { kWorkers = 4, kMessagesPerWorker = 5 };

static void* work(void* argument) {
    int worker = (int)(intptr_t)argument;
    for (int step = 1; step <= kMessagesPerWorker; ++step) {
        LogInfo("worker %d: step %d of %d done", worker, step, kMessagesPerWorker);
    }
    return NULL;
}

/* ShowLogFile needs a desktop to open the log on, and someone at the terminal to ask. */
static void offerToShowTheLog(void) {
    if ((getenv("DISPLAY") == NULL && getenv("WAYLAND_DISPLAY") == NULL) || !isatty(STDIN_FILENO)) {
        return;
    }
    printf("Open it now? [y/N] ");
    fflush(stdout);
    int answer = getchar();
    if (answer == 'y' || answer == 'Y') {
        intptr_t result = ShowLogFile();
        if (result <= 32) {
            printf("the desktop could not open it (code %ld)\n", (long)result);
        }
    }
}

int main(void) {
    const char* logName = "daridav-demo.log.html";
    InitLogFile(logName);
    LogMessage("demo host started, %d workers", kWorkers);
    /* All four kinds of record first, so that the log's first screen shows each. */
    LogWarn("disk at %d%% of its quota", 91);
    LogError("could not reach %s", "backup-host");

    pthread_t workers[kWorkers];
    for (int worker = 0; worker < kWorkers; ++worker) {
        pthread_create(&workers[worker], NULL, work, (void*)(intptr_t)worker);
    }
    for (int worker = 0; worker < kWorkers; ++worker) {
        pthread_join(workers[worker], NULL);
    }
    DeInitLogFile();

    char where[PATH_MAX];
    printf("wrote %d records to %s\n", 3 + kWorkers * kMessagesPerWorker,
           realpath(logName, where) ? where : logName);
    offerToShowTheLog();
    return 0;
}
