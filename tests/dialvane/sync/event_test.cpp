/*
 * Tests the manual-reset behaviour shared by CEvent and COverlapped. Typed tests replay Set/Reset
 * sequences and check that Test reports the final state without changing it. They also check that
 * WaitFor on a set event returns its index and leaves it set, and that each object owns a distinct
 * handle. CEvent alone is further checked for Wait returning at once when set and for one Set
 * releasing several blocked threads.
 */
#include "dialvane/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/sync/overlapped.h"
#include "dialvane/sync/wait_for.h"

namespace dialvane {
namespace {

// CEvent and COverlapped share one event implementation but are separate types with
// their own texts; both must behave as the same manual-reset event.
template <typename T>
class ManualResetEventTest : public ::testing::Test {};

using EventTypes = ::testing::Types<CEvent, COverlapped>;
TYPED_TEST_SUITE(ManualResetEventTest, EventTypes);

struct SetResetCase {
  std::string operations;  // 'S' = Set, 'R' = Reset, applied in order
  bool signalled;
};

// Only the last operation decides the state, and repeats of either are no-ops. For example, "SRS"
// ends on Set and is signalled, while "SRR" is not.
const SetResetCase kSetResetCases[] = {
    {"", false},   {"S", true},    {"SS", true}, {"R", false},    {"SR", false},  {"SSR", false},
    {"SRS", true}, {"SRR", false}, {"RS", true}, {"SSSR", false}, {"SRSS", true},
};

TYPED_TEST(ManualResetEventTest, TestReportsStateAfterSetsAndResetsAndLeavesItAsItWas) {
  for (const SetResetCase& row : kSetResetCases) {
    SCOPED_TRACE("operations \"" + row.operations + "\"");
    TypeParam event;
    for (char operation : row.operations) {
      if (operation == 'S') event.Set();
      if (operation == 'R') event.Reset();
    }
    EXPECT_EQ(event.Test(), row.signalled);
    EXPECT_EQ(event.Test(), row.signalled) << "a second Test sees the same state";
  }
}

TYPED_TEST(ManualResetEventTest, WaitForReportsASetEventWithoutResettingIt) {
  TypeParam event;
  event.Set();
  // Index 0 on both waits shows that a wait does not consume the signal.
  EXPECT_EQ(WaitFor({event.Handle()}), 0u);
  EXPECT_EQ(WaitFor({event.Handle()}), 0u);
  EXPECT_TRUE(event.Test());
}

TYPED_TEST(ManualResetEventTest, EachObjectHasItsOwnHandle) {
  TypeParam first;
  TypeParam second;
  EXPECT_NE(first.Handle(), second.Handle());
  EXPECT_EQ(first.Handle(), first.Handle());
}

TEST(CEventTest, WaitReturnsAtOnceWhenSetAndKeepsTheSignal) {
  CEvent event;
  event.Set();
  event.Wait();
  EXPECT_TRUE(event.Test());
}

TEST(CEventTest, OneSetReleasesEveryWaiter) {
  CEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++released;
    });
  }
  // Checked before Set. The waiters may not have reached Wait yet, but none can get past it while
  // the event is clear.
  EXPECT_EQ(released.load(), 0);
  event.Set();
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(released.load(), 3);
  // All three waiters passed, and the event is still set afterwards.
  EXPECT_TRUE(event.Test());
}

}  // namespace
}  // namespace dialvane
