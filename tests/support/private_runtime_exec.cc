// Runs a command in a private runtime of its own, as every test program's main does: for
// the tests that are scripts, whose hosts would otherwise echo to the user's own listener.
//   daridav-private-runtime COMMAND [ARGUMENT...]
#include <unistd.h>

#include <cstdio>

#include "support/private_runtime.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: daridav-private-runtime COMMAND [ARGUMENT...]\n");
        return 2;
    }
    daridav::test::enterPrivateRuntime();
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
