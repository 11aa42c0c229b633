// An outside C++ host, built against an installed daridav: a thread that keeps a std::string
// alive across its calls, with asynchronous cancellation, is cancelled while it is inside a
// call, and ends as the call returns. Its log is a FIFO that nobody reads: once it is full,
// each call waits a second for room, so the cancellation finds the thread inside one.
#include <daridav.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void* logForever(void*) {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    const std::string text(200, 'x');
    for (;;) LogInfo("%s", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FIFO\n", argv[0]);
        return 2;
    }
    if (mkfifo(argv[1], 0600) != 0) return 3;
    const int reader = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never reads
    InitLogFile(argv[1]);
    pthread_t thread;
    pthread_create(&thread, nullptr, logForever, nullptr);
    // 64 KiB of records fill the FIFO at once; after that the thread is inside a call.
    usleep(300 * 1000);
    pthread_cancel(thread);
    // The thread never returns: ended, it was cancelled. (glibc 2.36 leaves its result null
    // where the cancellation is acted on as cancellation is enabled again.)
    const int joined = pthread_join(thread, nullptr);
    DeInitLogFile();
    close(reader);
    return joined == 0 ? 0 : 4;
}
