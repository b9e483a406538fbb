// Runs with DIALVANE_TIME_SCALE=0.01: a 5000 ms phase lasts 50 ms.

#include "dialvane/sync/waitable_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.h"
#include "dialvane/sync/wait_for.h"
#include "tests/dialvane/sync/signal_probe.h"

namespace dialvane {
namespace {

using std::chrono::milliseconds;
using testing::IsSignalled;
using Clock = common::SteadyClock;

// Fails plainly when the scale differs, rather than letting the timing tests below fail for
// unclear reasons.
TEST(CWaitableTimerTest, RunsAtTheScaleTheseTestsAssume) {
  ASSERT_DOUBLE_EQ(common::TimeScale(), 0.01);
}

TEST(CWaitableTimerTest, IdleTimerIsNotSignalled) {
  CWaitableTimer timer;
  EXPECT_FALSE(IsSignalled(timer.Handle()));
}

TEST(CWaitableTimerTest, StartZeroIsSignalledOnReturn) {
  CWaitableTimer timer;
  timer.Start(0);
  EXPECT_TRUE(IsSignalled(timer.Handle()));
}

TEST(CWaitableTimerTest, ConstructorThatStartsArmsTheTimer) {
  CWaitableTimer at_once(0);
  EXPECT_TRUE(IsSignalled(at_once.Handle()));

  // One hour unscaled is 36 s at this scale, so it cannot fire before the check.
  CWaitableTimer later(60 * 60 * 1000);
  EXPECT_FALSE(IsSignalled(later.Handle()));
}

TEST(CWaitableTimerTest, FiredTimerStaysSignalledUntilStartedAgain) {
  CWaitableTimer timer;
  timer.Start(10);
  EXPECT_EQ(WaitFor({timer.Handle()}), 0u);
  EXPECT_TRUE(IsSignalled(timer.Handle()));
  EXPECT_EQ(WaitFor({timer.Handle()}), 0u) << "a wait does not consume the expiry";
  EXPECT_TRUE(IsSignalled(timer.Handle()));

  timer.Start(60 * 60 * 1000);
  EXPECT_FALSE(IsSignalled(timer.Handle())) << "re-arming clears the earlier expiry";
}

TEST(CWaitableTimerTest, RestartReplacesTheEarlierDueTime) {
  // 5000 ms at scale 0.01 is 50 ms, the least time the restarted timer may take.
  const auto scaled_5000 = common::Scaled(milliseconds(5000));
  CWaitableTimer timer;
  const Clock::time_point started = Clock::now();
  timer.Start(100);
  timer.Start(5000);

  // Had the 100 ms due time survived, the timer would fire after 1 ms. Checked well
  // before the 50 ms due time; if this thread was held up past it, a signal is fine.
  std::this_thread::sleep_for(common::Scaled(milliseconds(2500)));
  const bool signalled_early = IsSignalled(timer.Handle());
  const auto checked_after = Clock::now() - started;
  // A signal seen here counts as early only if fewer than the scaled 50 ms had passed since
  // started.
  if (signalled_early) {
    EXPECT_GE(checked_after, scaled_5000);
  }

  EXPECT_EQ(WaitFor({timer.Handle()}), 0u);
  // Measured from before both Start calls, so this can only overstate the wait and never hides an
  // early fire.
  EXPECT_GE(Clock::now() - started, scaled_5000);
}

TEST(CWaitableTimerTest, FiresNoSoonerThanTheScaledDuration) {
  CWaitableTimer timer;
  const Clock::time_point started = Clock::now();
  timer.Start(3000);
  // 3000 ms at this scale is 30 ms. The clock was read before Start, so the elapsed time includes
  // the whole wait.
  EXPECT_EQ(WaitFor({timer.Handle()}), 0u);
  EXPECT_GE(Clock::now() - started, common::Scaled(milliseconds(3000)));
}

}  // namespace
}  // namespace dialvane
