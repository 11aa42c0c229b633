// The set-up most tests share: a fresh folder of their own, and the path of a log in it,
// both gone when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace daridav::test {

class TemporaryLog : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string log = dir.path("log.html");
};

}  // namespace daridav::test
