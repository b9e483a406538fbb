/*
 * Tests WaitFor and WaitForAny over events, waitable timers, semaphores and pipe read ends.
 * WaitFor returns the index of the first signalled object in list order. It takes a semaphore
 * count only when the semaphore is the one reported, while events, timers and readable descriptors
 * stay signalled. Death tests check that a closed or stale handle, an empty list or handle, too
 * many objects and a failing semaphore release each end the process with exit code 1 and a fixed
 * message. Pipe and DrainCount are helpers for setting and measuring that state.
 */
#include "dialvane/sync/wait_for.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/sync/event.h"
#include "dialvane/sync/posix/posix_wait_handle.h"
#include "dialvane/sync/semaphore.h"
#include "dialvane/sync/waitable_timer.h"

namespace dialvane {
namespace {

constexpr const char* kCreateFailure = "semaphore creation failure";
constexpr const char* kReleaseFailure = "semaphore release failure";

// Both ends of a pipe, whose read end stands in for a port's character source.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    // Throws so that a failed pipe stops the test instead of leaving both ends at -1.
    if (pipe(ends) != 0) throw std::runtime_error("pipe() failed");
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
  ~Pipe() {
    close(read_end_);
    // CloseWriteEnd skips an end that is already closed, so a test that closed it early does not
    // close the number twice.
    CloseWriteEnd();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // ASSERT_EQ returns only from WriteByte, so a failed write marks the test failed while the
  // caller carries on.
  void WriteByte() { ASSERT_EQ(write(write_end_, "x", 1), 1); }
  void CloseWriteEnd() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }
  WaitHandle ReadHandle() const { return ReadableDescriptorHandle(read_end_); }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// How many counts a semaphore holds, taking them all; stops counting past `limit`
// so that a semaphore that never runs dry fails a test instead of hanging it.
int DrainCount(CSemaphore& semaphore, int limit = 100) {
  CEvent always;
  always.Set();
  int count = 0;
  // The set event at index 1 makes each wait return at once: 0 means a count was taken, and 1
  // means the semaphore is empty. Because the test is count <= limit, a semaphore that never runs
  // dry stops at limit + 1, which is 101 by default.
  while (count <= limit && WaitFor({semaphore.Handle(), always.Handle()}) == 0)
    ++count;
  return count;
}

// One object of every kind, each in a chosen state, for the priority table.
struct Objects {
  CEvent first_event;
  CEvent second_event;
  CWaitableTimer timer;
  CSemaphore semaphore{kCreateFailure};
  Pipe pipe;

  WaitHandle HandleOf(char name) {
    switch (name) {
      case 'e':
        return first_event.Handle();
      case 'f':
        return second_event.Handle();
      case 't':
        return timer.Handle();
      case 's':
        return semaphore.Handle();
      case 'p':
        return pipe.ReadHandle();
    }
    // An unknown letter throws rather than yielding an empty WaitHandle, which WaitFor treats as
    // fatal.
    throw std::logic_error(std::string("no object named ") + name);
  }
  void Signal(char name) {
    switch (name) {
      case 'e':
        first_event.Set();
        break;
      case 'f':
        second_event.Set();
        break;
      case 't':
        // Start(0) makes the timer due at once, so it is signalled on return.
        timer.Start(0);
        break;
      case 's':
        semaphore.Release(kReleaseFailure);
        break;
      case 'p':
        pipe.WriteByte();
        break;
      default:
        throw std::logic_error(std::string("no object named ") + name);
    }
  }
};

struct PriorityCase {
  std::string order;      // objects in wait order: e, f events, t timer, s semaphore, p pipe
  std::string signalled;  // which of them are signalled
  std::size_t expected;
};

// For example, {"ptse", "es", 2}: p and t are not signalled, and s at index 2 comes before e at
// index 3. So 2 is expected, and the semaphore loses its count.
const PriorityCase kPriorityCases[] = {
    {"e", "e", 0},       {"ef", "f", 1},    {"ef", "ef", 0},    {"fe", "ef", 0},
    {"etsp", "p", 3},    {"etsp", "sp", 2}, {"etsp", "tsp", 1}, {"etsp", "etsp", 0},
    {"ptse", "etsp", 0}, {"ptse", "es", 2}, {"sept", "ept", 1}, {"sept", "s", 0},
    {"tpef", "f", 3},    {"tpef", "pf", 1},
};

TEST(WaitForTest, ReportsTheLowestNumberedSignalledObject) {
  for (const PriorityCase& row : kPriorityCases) {
    SCOPED_TRACE("order " + row.order + ", signalled " + row.signalled);
    Objects objects;
    // Armed far ahead, so a timer not named in the signalled set stays unsignalled. Signal('t')
    // re-arms it with 0.
    objects.timer.Start(60 * 60 * 1000);  // armed, far from due
    std::vector<WaitHandle> handles;
    for (char name : row.order)
      handles.push_back(objects.HandleOf(name));
    for (char name : row.signalled)
      objects.Signal(name);

    EXPECT_EQ(WaitFor(handles), row.expected);

    // The semaphore loses its count only when it is the object reported.
    if (row.signalled.find('s') != std::string::npos) {
      // order[expected] is the letter of the object WaitFor reported.
      const bool reported = row.order[row.expected] == 's';
      // A semaphore released once holds one count. It has 0 left only if this wait took it.
      EXPECT_EQ(DrainCount(objects.semaphore), reported ? 0 : 1);
    }
  }
}

TEST(WaitForTest, AnswersWithTheHandleForCallSitesThatCompare) {
  CEvent character;
  CWaitableTimer timer;
  timer.Start(0);
  // WaitForAny answers with the handle itself. With only the timer due, the timer is reported;
  // once the event at index 0 is set too, the event wins.
  EXPECT_EQ(WaitForAny({character.Handle(), timer.Handle()}), timer.Handle());
  character.Set();
  EXPECT_EQ(WaitForAny({character.Handle(), timer.Handle()}), character.Handle());
}

TEST(WaitForTest, SemaphoreWithTwoCountsIsReportedTwiceThenBlocks) {
  CSemaphore semaphore(kCreateFailure);
  CEvent fallback;
  fallback.Set();
  semaphore.Release(kReleaseFailure);
  semaphore.Release(kReleaseFailure);

  EXPECT_EQ(WaitFor({semaphore.Handle(), fallback.Handle()}), 0u);
  EXPECT_EQ(WaitFor({semaphore.Handle(), fallback.Handle()}), 0u);
  // The third wait falls through to the event at index 1, because the first two took both counts.
  EXPECT_EQ(WaitFor({semaphore.Handle(), fallback.Handle()}), 1u);
}

TEST(WaitForTest, ReleaseWakesAWaiterBlockedOnTheSemaphore) {
  CSemaphore semaphore(kCreateFailure);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    WaitFor({semaphore.Handle()});
    returned = true;
  });
  // Gives the waiter time to block. The check catches a wait that returns without any count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  semaphore.Release(kReleaseFailure);
  waiter.join();
  EXPECT_EQ(DrainCount(semaphore), 0) << "the waiter took the one count";
}

TEST(WaitForTest, CompetingWaitersTakeEachCountExactlyOnce) {
  constexpr int kWaiters = 4;
  constexpr int kCounts = 2000;
  CSemaphore semaphore(kCreateFailure);
  CEvent finished;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // The finish event comes first so that a semaphore that never runs dry cannot
      // keep the waiters from seeing it.
      while (WaitFor({finished.Handle(), semaphore.Handle()}) == 1)
        ++taken;
    });
  }
  for (int i = 0; i < kCounts; ++i)
    semaphore.Release(kReleaseFailure);
  // Spins until every count is taken before setting finished, because once finished is set the
  // waiters stop even if counts remain.
  while (taken.load() < kCounts)
    std::this_thread::yield();
  finished.Set();
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(taken.load(), kCounts);
  EXPECT_EQ(DrainCount(semaphore), 0);
}

TEST(WaitForTest, EventSetByAnotherThreadWakesABlockedWait) {
  CEvent exit_event;
  CEvent work_event;
  CWaitableTimer timer;
  std::size_t result = 99;
  std::thread waiter([&] {
    // The timer is never started and exit_event is never set, so only work_event at index 2 can
    // end this wait.
    result = WaitFor({exit_event.Handle(), timer.Handle(), work_event.Handle()});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  work_event.Set();
  waiter.join();
  EXPECT_EQ(result, 2u);
}

TEST(WaitForTest, HungUpDescriptorCountsAsReady) {
  Pipe pipe;
  CEvent never;
  pipe.CloseWriteEnd();
  // With the write end closed, the read end reports a hang-up. That counts as ready even though no
  // data is there.
  EXPECT_EQ(WaitFor({never.Handle(), pipe.ReadHandle()}), 1u);
}

TEST(WaitForTest, UnreadDataKeepsTheDescriptorReady) {
  Pipe pipe;
  pipe.WriteByte();
  EXPECT_EQ(WaitFor({pipe.ReadHandle()}), 0u);
  // Waiting does not read the byte, so the descriptor stays ready for the second wait.
  EXPECT_EQ(WaitFor({pipe.ReadHandle()}), 0u);
}

class WaitForDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary to execute the death test, so threads of the
  // parent are not cloned into a half-working child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // A descriptor number that is certainly closed.
  static int ClosedDescriptor() {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe() failed");
    close(ends[0]);
    close(ends[1]);
    return ends[0];
  }
};

TEST_F(WaitForDeathTest, ClosedDescriptorIsFatal) {
  EXPECT_EXIT(WaitFor({ReadableDescriptorHandle(ClosedDescriptor())}), ::testing::ExitedWithCode(1),
              "^WaitFor\\(\\) failure\n$");
}

TEST_F(WaitForDeathTest, ClosedDescriptorIsFatalEvenBehindASignalledObject) {
  CEvent signalled;
  signalled.Set();
  // A closed descriptor fails the whole wait even though the set event at index 0 could have been
  // reported.
  EXPECT_EXIT(WaitFor({signalled.Handle(), ReadableDescriptorHandle(ClosedDescriptor())}),
              ::testing::ExitedWithCode(1), "^WaitFor\\(\\) failure\n$");
}

TEST_F(WaitForDeathTest, HandleOfADestroyedEventIsFatal) {
  WaitHandle stale;
  {
    CEvent event;
    stale = event.Handle();
  }
  // stale keeps the handle value after CEvent's destructor has run.
  EXPECT_EXIT(WaitFor({stale}), ::testing::ExitedWithCode(1), "^WaitFor\\(\\) failure\n$");
}

TEST_F(WaitForDeathTest, EmptyListAndEmptyHandleAreFatal) {
  EXPECT_EXIT(WaitFor(std::span<const WaitHandle>()), ::testing::ExitedWithCode(1),
              "^WaitFor\\(\\) failure\n$");
  EXPECT_EXIT(WaitFor({WaitHandle()}), ::testing::ExitedWithCode(1), "^WaitFor\\(\\) failure\n$");
}

TEST_F(WaitForDeathTest, MoreObjectsThanOneWaitTakesIsFatal) {
  CEvent event;
  event.Set();
  // Holds kMaximumWaitObjects + 1 copies of one set event, so the count alone is what makes the
  // call fail.
  const std::vector<WaitHandle> too_many(kMaximumWaitObjects + 1, event.Handle());
  EXPECT_EXIT(WaitFor(too_many), ::testing::ExitedWithCode(1), "^WaitFor\\(\\) failure\n$");
}

TEST_F(WaitForDeathTest, ReleaseFailureUsesTheCallersText) {
  // An eventfd refuses a count that would reach its limit, and this semaphore is
  // driven there by writing the count directly.
  CSemaphore semaphore(kCreateFailure);
  EXPECT_EXIT(
      {
        const std::uint64_t nearly_full = 0xfffffffffffffffeULL;
        if (write(PosixWaitHandle::Descriptor(semaphore.Handle()), &nearly_full,
                  sizeof nearly_full) != sizeof nearly_full) {
          // abort gives a different exit status from the expected code 1, so a failed setup write
          // fails the death test instead of passing it.
          std::abort();
        }
        semaphore.Release("CommandQueue::Post() failure #2");
      },
      ::testing::ExitedWithCode(1), "^CommandQueue::Post\\(\\) failure #2\n$");
}

}  // namespace
}  // namespace dialvane
