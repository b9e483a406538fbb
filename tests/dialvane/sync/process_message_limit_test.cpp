// Runs with DIALVANE_TIME_SCALE=0.00001: the 100-minute limit of a send is 60 ms, so
// a send that waits when it should not fails here instead of hanging.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "common/clock.h"
#include "dialvane/sync/event.h"
#include "dialvane/sync/process_message.h"
#include "dialvane/sync/queue_ui_thread.h"
#include "tests/dialvane/sync/pumped_ui_thread.h"
#include "tests/dialvane/sync/recording_window.h"

namespace dialvane {
namespace {

using testing::PumpedUiThread;
using testing::RecordingWindow;

constexpr const char* kTimeOutPattern = "^Time Out occur when ProcessMessage\\(\\)\n$";
constexpr const char* kNotTimeOutPattern = "^ProcessMessage\\(\\) failure \\( Not Time Out \\)\n$";

TEST(ProcessMessageLimitTest, RunsAtTheScaleTheseTestsAssume) {
  ASSERT_DOUBLE_EQ(common::TimeScale(), 0.00001);
}

TEST(ProcessMessageLimitTest, OwningThreadCallsTheProcedureDirectly) {
  QueueUiThread ui;  // owned by this thread and never pumped
  RecordingWindow window(ui);
  EXPECT_EQ(ProcessMessage(window, 0x8002, 3, 4), RecordingWindow::AnswerFor(0x8002, 3, 4));
  EXPECT_EQ(ui.RunPending(), 0u) << "nothing was queued";
}

// A window whose procedure sends to another window of the same thread, as handlers
// of the UI thread do: the inner send must not wait for the busy thread.
class ForwardingWindow : public MessageWindow {
 public:
  ForwardingWindow(UiThread& owner, MessageWindow& target) : owner_(owner), target_(target) {}
  std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override {
    return ProcessMessage(target_, message, wParam, lParam) + 1;
  }
  UiThread& Owner() const override { return owner_; }
  std::uint32_t Handle() const override { return 0x000B0F01; }

 private:
  UiThread& owner_;
  MessageWindow& target_;
};

TEST(ProcessMessageLimitTest, ProcedureSendingToAWindowOfItsOwnThreadCallsItDirectly) {
  PumpedUiThread ui;
  RecordingWindow target(ui.queue());
  ForwardingWindow forwarder(ui.queue(), target);

  EXPECT_EQ(ProcessMessage(forwarder, 0x8001, 5, 6), RecordingWindow::AnswerFor(0x8001, 5, 6) + 1);
  ASSERT_EQ(target.received.size(), 1u);
  EXPECT_EQ(target.received[0].thread, ui.id());
}

// A console whose UI thread is stuck: its procedure never returns.
class HungWindow : public MessageWindow {
 public:
  explicit HungWindow(UiThread& owner) : owner_(owner) {}
  std::intptr_t Procedure(std::uint32_t, std::uintptr_t, std::intptr_t) override {
    never_set_.Wait();
    return 0;
  }
  UiThread& Owner() const override { return owner_; }
  std::uint32_t Handle() const override { return 0x000B0F02; }

 private:
  UiThread& owner_;
  CEvent never_set_;
};

// A UI thread that accepts every message and throws it away, as a thread that is
// shutting down does.
class DroppingUiThread : public UiThread {
 public:
  bool Post(std::function<void()>) override { return true; }
  bool IsCurrent() const override { return false; }
};

class ProcessMessageDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessMessageDeathTest, ProcedureBlockingPastTheLimitIsATimeOut) {
  EXPECT_EXIT(
      {
        PumpedUiThread ui;
        HungWindow window(ui.queue());
        WriteCharacter(window, 'A');
      },
      ::testing::ExitedWithCode(1), kTimeOutPattern);
}

TEST_F(ProcessMessageDeathTest, ThreadThatRefusesTheMessageIsNotATimeOut) {
  EXPECT_EXIT(
      {
        QueueUiThread ui;
        ui.Close();
        RecordingWindow window(ui);
        std::thread sender([&] { ProcessMessage(window, 0x8000, 0, 0); });  // not the owner
        sender.join();
      },
      ::testing::ExitedWithCode(1), kNotTimeOutPattern);
}

TEST_F(ProcessMessageDeathTest, MessageDroppedUnhandledIsNotATimeOut) {
  EXPECT_EXIT(
      {
        DroppingUiThread ui;
        RecordingWindow window(ui);
        ProcessMessage(window, 0x8000, 0, 0);
      },
      ::testing::ExitedWithCode(1), kNotTimeOutPattern);
}

}  // namespace
}  // namespace dialvane
