/*
 * Tests QueueUiThread, a task queue tied to the thread that constructs it. Post queues a task from
 * any thread. RunPending runs the tasks already queued when it is called and returns how many ran.
 * RunUntilQuit keeps pumping until Quit is called. Close destroys queued tasks unrun and makes
 * later posts fail.
 */
#include "dialvane/sync/queue_ui_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace dialvane {
namespace {

TEST(QueueUiThreadTest, BelongsToTheThreadThatBuiltIt) {
  QueueUiThread ui;
  EXPECT_TRUE(ui.IsCurrent());
  bool current_elsewhere = true;
  // The lambda runs on a new thread, so IsCurrent must be false there even though the same object
  // answers true on the builder.
  std::thread([&] { current_elsewhere = ui.IsCurrent(); }).join();
  EXPECT_FALSE(current_elsewhere);
}

TEST(QueueUiThreadTest, RunPendingRunsQueuedTasksInOrder) {
  QueueUiThread ui;
  std::string trace;
  ASSERT_TRUE(ui.Post([&] { trace += 'a'; }));
  // Posted from another thread and joined before 'c' is posted, so the order of the three posts is
  // fixed.
  std::thread([&] { ui.Post([&] { trace += 'b'; }); }).join();
  ASSERT_TRUE(ui.Post([&] { trace += 'c'; }));
  EXPECT_EQ(trace, "") << "nothing runs before the thread pumps";
  EXPECT_EQ(ui.RunPending(), 3u);
  EXPECT_EQ(trace, "abc");
  EXPECT_EQ(ui.RunPending(), 0u);
}

TEST(QueueUiThreadTest, TaskPostedWhileRunningWaitsForTheNextPump) {
  QueueUiThread ui;
  std::string trace;
  ui.Post([&] {
    trace += '1';
    ui.Post([&] { trace += '2'; });
  });
  EXPECT_EQ(ui.RunPending(), 1u);
  EXPECT_EQ(trace, "1");
  // The task posted from inside the first pump runs only on this second call.
  EXPECT_EQ(ui.RunPending(), 1u);
  EXPECT_EQ(trace, "12");
}

TEST(QueueUiThreadTest, QuitFromATaskEndsRunUntilQuitAndLeavesTheRestQueued) {
  QueueUiThread ui;
  std::string trace;
  ui.Post([&] { trace += 'a'; });
  ui.Post([&] {
    trace += 'b';
    ui.Quit();
  });
  ui.Post([&] { trace += 'c'; });
  ui.RunUntilQuit();
  EXPECT_EQ(trace, "ab");
  // Quit stops the pump after the task that called it, so 'c' is still queued for a later
  // RunPending.
  EXPECT_EQ(ui.RunPending(), 1u);
  EXPECT_EQ(trace, "abc");
}

TEST(QueueUiThreadTest, RunUntilQuitServesOtherThreadsUntilQuit) {
  QueueUiThread ui;
  int served = 0;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      ui.Post([&] { ++served; });
    ui.Post([&] { ui.Quit(); });
  });
  ui.RunUntilQuit();
  poster.join();
  EXPECT_EQ(served, 100);
}

TEST(QueueUiThreadTest, QuitBeforeThePumpMakesItReturnAtOnce) {
  QueueUiThread ui;
  bool ran = false;
  ui.Post([&] { ran = true; });
  ui.Quit();
  ui.RunUntilQuit();
  // A Quit issued before pumping wins over the task queued ahead of it.
  EXPECT_FALSE(ran);
}

TEST(QueueUiThreadTest, CloseRefusesNewTasksAndDropsQueuedOnesUnrun) {
  QueueUiThread ui;
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  ui.Post([&ran, witness] { ran = true; });
  std::weak_ptr<int> queued = witness;
  // Now only the queued task holds the int, so the weak pointer expiring later shows that the task
  // itself was destroyed.
  witness.reset();
  ASSERT_FALSE(queued.expired());

  ui.Close();
  EXPECT_TRUE(queued.expired()) << "the dropped task is destroyed, telling its sender";
  EXPECT_FALSE(ui.Post([&] { ran = true; }));
  EXPECT_EQ(ui.RunPending(), 0u);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dialvane
