// The worker threads' way into a console window: writes queued in order, applied by
// the UI thread in one go, questions answered after everything before them, and a
// writer held back while too much waits.
#include "dialvane/ui/console_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

using namespace std::chrono_literals;

class ConsoleInboxTest : public ::testing::Test {
 protected:

  void FromWorker(const std::function<void()>& work) { testing::OnWorkerThread(ui_, work); }

  QApplication& application_ = testing::Application();  // before any widget
  QtUiThread ui_;
  ConsoleView console_{nullptr, ui_};
  MemoryScreen mirror_;
  ConsoleInbox inbox_{console_, Console::kLowLevel, &mirror_};
};

TEST_F(ConsoleInboxTest, AWorkersChangesApplyInOrderAndTheColumnSeesThemAll) {
  std::uint32_t column = 0;
  FromWorker([&] {
    for (const char c : std::string("Modem restarting: 10%"))
      inbox_.Write(c);
    // The status-in-place idiom: back to the column, clear, the new text.
    inbox_.SetColumn(18);
    inbox_.ClearToEndOfLine();
    for (const char c : std::string("42%"))
      inbox_.Write(c);
    column = inbox_.Column();
  });
  EXPECT_EQ(column, 21u);
  EXPECT_EQ(console_.text().Lines(), std::vector<std::string>{"Modem restarting: 42%"});
  EXPECT_EQ(mirror_.Lines(Console::kLowLevel), console_.text().Lines())
      << "the echo's copy took the same changes in the same order";
}

TEST_F(ConsoleInboxTest, AWriterWaitsWhileTooMuchWaitsUndelivered) {
  std::atomic<std::size_t> written{0};
  std::thread worker([&] {
    for (std::size_t n = 0; n < ConsoleInbox::kWaitingLimit + 100; ++n) {
      inbox_.Write(n % 64 == 63 ? '\n' : 'x');
      ++written;
    }
  });
  // The UI thread takes nothing meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (written < ConsoleInbox::kWaitingLimit && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(written.load(), ConsoleInbox::kWaitingLimit) << "held back at the limit";

  inbox_.Deliver();
  worker.join();
  inbox_.Deliver();
  EXPECT_EQ(written.load(), ConsoleInbox::kWaitingLimit + 100);
  EXPECT_EQ(console_.Column(), (ConsoleInbox::kWaitingLimit + 100) % 64);
}

TEST_F(ConsoleInboxTest, TheUiThreadsOwnWritesComeAfterWhatWorkersQueued) {
  std::thread worker([&] {
    for (const char c : std::string("queued "))
      inbox_.Write(c);
  });
  worker.join();
  for (const char c : std::string("direct"))
    inbox_.Write(c);
  EXPECT_EQ(console_.text().Lines(), std::vector<std::string>{"queued direct"});
  EXPECT_EQ(mirror_.Lines(Console::kLowLevel), console_.text().Lines());
}

}  // namespace
}  // namespace dialvane::ui
