// The main of every test program: into the private runtime first, while there is one
// thread only, then GoogleTest.
#include <gtest/gtest.h>

#include "support/private_runtime.h"

int main(int argc, char** argv) {
    daridav::test::enterPrivateRuntime();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
