/* A host that loads the library at run time and binds the seven functions by name, as a
 * plugin host or a program written in another language would.
 * Usage: dlopen_host [LIBRARY [LOG]], by default libdaridav.so.1 and dlopen-host.log.html. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*MessageCall)(const char* format, ...);

int main(int argc, char** argv) {
    const char* libraryPath = argc > 1 ? argv[1] : "libdaridav.so.1";
    const char* logPath = argc > 2 ? argv[2] : "dlopen-host.log.html";
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen_host: %s\n", dlerror());
        return 1;
    }
    int32_t (*InitLogFile)(const char*) = (int32_t(*)(const char*))dlsym(library, "InitLogFile");
    MessageCall LogMessage = (MessageCall)dlsym(library, "LogMessage");
    MessageCall LogInfo = (MessageCall)dlsym(library, "LogInfo");
    MessageCall LogWarn = (MessageCall)dlsym(library, "LogWarn");
    MessageCall LogError = (MessageCall)dlsym(library, "LogError");
    intptr_t (*ShowLogFile)(void) = (intptr_t(*)(void))dlsym(library, "ShowLogFile");
    void (*DeInitLogFile)(void) = (void (*)(void))dlsym(library, "DeInitLogFile");
    if (!InitLogFile || !LogMessage || !LogInfo || !LogWarn || !LogError || !ShowLogFile ||
        !DeInitLogFile) {
        fprintf(stderr, "dlopen_host: %s lacks one of the seven functions\n", libraryPath);
        return 1;
    }

    InitLogFile(logPath);
    LogMessage("loaded %s at run time", libraryPath);
    LogInfo("bound %d functions by name", 7);
    LogWarn("ShowLogFile is bound too, but this host has no desktop to %s", "show the log on");
    LogError("nothing went wrong");
    DeInitLogFile();
    /* Unloading would close the log as well, had DeInitLogFile not been called. */
    dlclose(library);
    printf("wrote 4 records to %s\n", logPath);
    return 0;
}
