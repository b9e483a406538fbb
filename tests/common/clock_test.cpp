// Runs with DIALVANE_TIME_SCALE=0.01 (set by the build). The scale is read once per
// process, so the other values are tried in death-test children started afresh.
#include "common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(ClockScaleTest, DurationsAreMultipliedByTheScale) {
  ASSERT_EQ(common::TimeScale(), 0.01) << "run this test with DIALVANE_TIME_SCALE=0.01";
  EXPECT_EQ(common::Scaled(60s), 600ms);
  EXPECT_EQ(common::Scaled(1ms), 10us);
  EXPECT_EQ(common::Scaled(0ns), 0ns);
  EXPECT_EQ(common::Scaled(-5s), 0ns);
}

TEST(ClockScaleTest, DeadlineLiesTheScaledDurationAhead) {
  const auto before = common::SteadyClock::now();
  const auto deadline = common::DeadlineAfter(100s);
  const auto after = common::SteadyClock::now();
  EXPECT_GE(deadline, before + 1s);
  EXPECT_LE(deadline, after + 1s);
}

TEST(ClockScaleTest, SleepIsScaled) {
  // 100 s at 0.01 is 1 s; the upper bound only has to tell scaled from unscaled.
  const auto start = common::SteadyClock::now();
  common::Sleep(100s);
  const auto slept = common::SteadyClock::now() - start;
  EXPECT_GE(slept, 1s);
  EXPECT_LT(slept, 50s);
}

class ClockScaleDeathTest : public ::testing::Test {
 protected:
  // A forked child would inherit the scale this process already read.
  ClockScaleDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ClockScaleDeathTest, InvalidValuesAreFatalAndNameTheVariable) {
  for (const char* value : {"abc", "0", "-1", "0.5x", "inf", "nan", " "}) {
    EXPECT_EXIT(
        {
          setenv("DIALVANE_TIME_SCALE", value, 1);
          common::TimeScale();
        },
        testing::ExitedWithCode(1), "DIALVANE_TIME_SCALE must be a positive number")
        << "value \"" << value << "\"";
  }
}

TEST_F(ClockScaleDeathTest, UnsetOrEmptyMeansOne) {
  // The child reports through its exit code: 0 when the scale is 1.
  EXPECT_EXIT(
      {
        unsetenv("DIALVANE_TIME_SCALE");
        std::_Exit(common::Scaled(60s) == 60s ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("DIALVANE_TIME_SCALE", "", 1);
        std::_Exit(common::Scaled(60s) == 60s ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
