// The main window on Qt's offscreen platform, with the real command queue: the port
// thread's side is played by a thread that dispatches the queue and answers through
// the window's own cross-thread path.
#include "dialvane/ui/main_dialog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>

#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"
#include "dialvane/sync/wait_for.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "monitorlink/link.h"
#include "monitorlink/transport.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char folder[] = "/tmp/dv-ui-XXXXXX";
    root_ = mkdtemp(folder);
    // The link folder is set in the environment before any driver object is built, so each test
    // uses its own folder.
    setenv("VELMORA_LINK_DIR", (root_ / "link").c_str(), 1);
    // The application must exist before the first widget below.
    testing::Application();
    config_ = std::make_unique<PortConfig>(root_ / "dialvane.ini");
    exit_dialog_ = std::make_unique<ExitDialog>(state_.local_exit, state_.stop_jobs);
    low_level_ = std::make_unique<LowLevelWindow>(ui_, state_, "+79000000000");
    // The port-list callback reads present_ at each call, so tests can change the present devices
    // after construction.
    window_ = std::make_unique<MainDialog>(ui_, state_, *config_, *low_level_, *exit_dialog_,
                                           [this] { return present_; });
  }
  ~MainDialogTest() override {
    // The window is destroyed before the files under root_ are removed.
    window_.reset();
    std::filesystem::remove_all(root_);
  }

  void PressKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
  }

  void Type(const QString& text) {
    window_->command_line().setText(text);
    PressKey(window_->command_line(), Qt::Key_Return);
  }

  // Plays the port thread for one command: takes it off the queue, runs `handler` and
  // answers the window, while this thread runs the window's loop. Answers the text.
  std::string RunOneCommand(std::uint16_t result) {
    // The result decides what the window does with the line: 0 keeps its text and 1 clears it, as
    // the first test shows. The reply-window argument is ignored.
    std::string text;
    QEventLoop loop;
    std::thread port([&] {
      WaitFor({state_.command_queue.SemaphoreHandle()});
      state_.command_queue.Dispatch(
          [&](const char* command, MessageWindow*, std::uint8_t, std::uint16_t) {
            text = command;
            return result;
          });
      // The quit is posted after Dispatch returns, so the window's answer is already on the loop's
      // way.
      ui_.Post([&loop] { loop.quit(); });
    });
    loop.exec();
    port.join();
    return text;
  }

  // Dispatch returns false on an empty queue. If an item were there, this call would consume it.
  bool NothingQueued() {
    return !state_.command_queue.Dispatch([](const char*, MessageWindow*, std::uint8_t,
                                             std::uint16_t) -> std::uint16_t { return 1; });
  }

  std::filesystem::path root_;
  QtUiThread ui_;
  DriverState state_;
  std::vector<std::uint32_t> present_;
  std::unique_ptr<PortConfig> config_;
  std::unique_ptr<ExitDialog> exit_dialog_;
  std::unique_ptr<LowLevelWindow> low_level_;
  std::unique_ptr<MainDialog> window_;
};

TEST_F(MainDialogTest, ARefusedCommandKeepsItsTextAndAnAcceptedOneClearsTheLine) {
  Type("Call  to  nowhere");
  EXPECT_FALSE(window_->command_line().isEnabled()) << "disabled while the command runs";
  // Result 0 is a refusal, so the text stays for the operator to edit.
  EXPECT_EQ(RunOneCommand(0), "Call  to  nowhere");
  EXPECT_TRUE(window_->command_line().isEnabled());
  EXPECT_EQ(window_->command_line().text(), "Call  to  nowhere");

  // The text mixes ASCII and Cyrillic, so the conversion to the queue's byte encoding is
  // exercised.
  Type(QString::fromUtf8("Send to +79161234567 , привет"));
  EXPECT_EQ(RunOneCommand(1), "Send to +79161234567 , \xEF\xF0\xE8\xE2\xE5\xF2")
      << "the command goes in Windows-1251";
  EXPECT_TRUE(window_->command_line().isEnabled());
  EXPECT_EQ(window_->command_line().text(), "");
  // Both are remembered, the newest first.
  PressKey(window_->command_line(), Qt::Key_Up);
  EXPECT_EQ(window_->command_line().text(), QString::fromUtf8("Send to +79161234567 , привет"));
  PressKey(window_->command_line(), Qt::Key_Up);
  EXPECT_EQ(window_->command_line().text(), "Call  to  nowhere");
}

TEST_F(MainDialogTest, AnEmptyOrBlankCommandPostsNothing) {
  Type("");
  Type("    ");
  EXPECT_TRUE(NothingQueued());
  EXPECT_TRUE(window_->command_line().isEnabled());
}

// Before anything is typed, the history already holds kSampleCommand, so a single Up brings it
// back.
TEST_F(MainDialogTest, TheHistoryStartsWithTheSampleCommand) {
  EXPECT_EQ(window_->command_line().text(), "");
  PressKey(window_->command_line(), Qt::Key_Up);
  EXPECT_EQ(window_->command_line().text(), kSampleCommand);
  EXPECT_TRUE(QString(kSampleCommand).startsWith("Call  to  +"));
}

TEST_F(MainDialogTest, ThePortListShowsTheValidMappedPortsAndThePresentDevicesSorted) {
  // None of the malformed, out-of-range, non-COM or empty entries adds an item of its own.
  std::ofstream(config_->path()) << "[PortMap]\n"
                                    "COM12=rfc2217://127.0.0.1:7000\n"
                                    "com3=/dev/ttyUSB5\n"
                                    "COM0=/dev/null\n"
                                    "COM257=/dev/null\n"
                                    "COM1234=/dev/null\n"
                                    "COM03=/dev/null\n"
                                    "COM5x=/dev/null\n"
                                    "LPT1=/dev/null\n"
                                    "COM7=\n";
  // The present devices are given unsorted and include 3, which the map also names.
  present_ = {33, 1, 3};
  state_.selected_port_number = 12;
  // The menu is built when it is about to show, so emitting the signal stands in for opening it.
  emit window_->port_menu().aboutToShow();
  QStringList items;
  QStringList checked;
  for (QAction* action : window_->port_menu().actions()) {
    items << action->text();
    if (action->isChecked()) checked << action->text();
  }
  // The list is sorted by number, COM3 before COM12, with each port once. It joins COM12 from the
  // map with the present 1, 3 and 33.
  EXPECT_EQ(items, QStringList({"COM1:", "COM3:", "COM12:", "COM33:"}));
  // Only the port whose number matches selected_port_number is checked.
  EXPECT_EQ(checked, QStringList({"COM12:"}));

  // Rebuilt on every opening.
  present_.clear();
  std::filesystem::remove(config_->path());
  emit window_->port_menu().aboutToShow();
  EXPECT_TRUE(window_->port_menu().actions().isEmpty());
}

TEST_F(MainDialogTest, ChoosingAPortGreysThePortMenuUntilTheSelectionIsDone) {
  // With one present device and no ini file, the menu holds exactly COM2.
  present_ = {2};
  emit window_->port_menu().aboutToShow();
  ASSERT_EQ(window_->port_menu().actions().size(), 1);
  window_->port_menu().actions().front()->trigger();
  EXPECT_FALSE(window_->port_menu().menuAction()->isEnabled());
  EXPECT_FALSE(window_->command_line().isEnabled());
  // Result 0 here still re-enables the menu and the command line.
  EXPECT_EQ(RunOneCommand(0), "Select Port COM2:");
  EXPECT_TRUE(window_->port_menu().menuAction()->isEnabled()) << "whatever the result";
  EXPECT_TRUE(window_->command_line().isEnabled());
}

TEST_F(MainDialogTest, TheCloseBoxOnlyHidesTheWindows) {
  // With no other setting, closing hides both windows and shows no exit dialog; nothing asks the
  // port thread to stop.
  window_->ShowInFront();
  low_level_->show();
  EXPECT_FALSE(window_->close()) << "the window stays";
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(low_level_->isVisible());
  EXPECT_FALSE(exit_dialog_->isVisible());
  EXPECT_FALSE(state_.local_exit.Test());

  // Standalone without a tray, the windows stay within the operator's reach.
  window_->set_close_minimizes(true);
  window_->ShowInFront();
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_FALSE(state_.local_exit.Test());
}

TEST_F(MainDialogTest, StandaloneACloseRequestShowsTheExitWindowWhichCancelGoesBackOn) {
  // kWmClose shows the exit dialog and sets local_exit at once; Cancel hides the dialog and clears
  // local_exit again.
  window_->Procedure(kWmClose, 0, 0);
  EXPECT_TRUE(exit_dialog_->isVisible());
  EXPECT_TRUE(state_.local_exit.Test()) << "the port thread stops at its next wait";
  exit_dialog_->cancel_button().click();
  EXPECT_FALSE(exit_dialog_->isVisible());
  EXPECT_FALSE(state_.local_exit.Test());

  // A stop signal closes the same way; cancelling takes back the stop of the jobs too,
  // or every later job would end at its first wait.
  state_.stop_jobs.Set();
  window_->Procedure(kWmClose, 0, 0);
  exit_dialog_->cancel_button().click();
  EXPECT_FALSE(state_.local_exit.Test());
  EXPECT_FALSE(state_.stop_jobs.Test());

  // File, Exit does the same.
  QAction* exit = window_->findChild<QAction*>("fileExit");
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  EXPECT_TRUE(state_.local_exit.Test());
  exit_dialog_->cancel_button().click();
}

TEST_F(MainDialogTest, UnderTheMonitorExitAndACloseRequestAskTheMonitor) {
  // The monitor's window: it records the blocks the driver sends it.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint32_t> exit_requests;
  // Each block the driver sends is answered 1, and its wparam is recorded under the mutex for the
  // waits below.
  monitorlink::Endpoint monitor([&](const monitorlink::Message& message) {
    std::lock_guard lock(mutex);
    exit_requests.push_back(message.wparam);
    arrived.notify_all();
    return std::optional<std::uint32_t>(1);
  });
  // The endpoint serves on its own thread until Stop, so the driver's sends are answered while
  // this thread waits.
  std::thread serving([&] { monitor.ServeUntilStopped(); });
  state_.link = monitorlink::MonitorLink(monitor.handle(), std::chrono::seconds(5));

  QAction* exit = window_->findChild<QAction*>("fileExit");
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  {
    std::unique_lock lock(mutex);
    // Each wait is bounded at 10 s and checks the count, so a lost block fails the ASSERT instead
    // of hanging.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return exit_requests.size() == 1; }));
  }
  // Sent after the first block has arrived, so the two requests cannot be recorded out of order.
  window_->Procedure(kWmClose, 0, 0);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return exit_requests.size() == 2; }));
  }
  monitor.Stop();
  // Stop must come before the join, or the serving thread never returns.
  serving.join();
  EXPECT_EQ(exit_requests, (std::vector<std::uint32_t>{1, 0}))
      << "1 from File, Exit; 0 from a close";
  EXPECT_FALSE(exit_dialog_->isVisible()) << "the monitor decides";
  EXPECT_FALSE(state_.local_exit.Test());
}

TEST_F(MainDialogTest, ChildrenKeepTheirDistancesToTheEdgesTheyAreLinkedTo) {
  window_->show();
  // Sizes are checked on the central widget because the frame around it does not change the
  // growth.
  QWidget& client = *window_->centralWidget();
  const QRect console = window_->console().geometry();
  const QRect line = window_->command_line().geometry();
  const QSize before = client.size();
  window_->resize(window_->width() + 120, window_->height() + 80);
  // The client area must grow by exactly the resize, or the distances below would not follow.
  ASSERT_EQ(client.size(), before + QSize(120, 80));

  const QRect console_after = window_->console().geometry();
  EXPECT_EQ(console_after.topLeft(), console.topLeft()) << "unlinked edges stay";
  EXPECT_EQ(console_after.size(), console.size() + QSize(120, 80));
  const QRect line_after = window_->command_line().geometry();
  EXPECT_EQ(line_after.left(), line.left());
  // The line is linked to the bottom edge and the sides: it moves down by the height change and
  // widens by the width change, without growing taller.
  EXPECT_EQ(line_after.top(), line.top() + 80) << "the top follows the bottom edge";
  EXPECT_EQ(line_after.size(), line.size() + QSize(120, 0));
}

TEST_F(MainDialogTest, TheDeferredQuitEndsTheLoopWithTheArchiveErrorFlag) {
  // The message comes from another thread, and the loop that handles it is the exec run on this
  // one. The 1 becomes the quit's code.
  std::thread history_writer([this] { ProcessMessage(*window_, kUmQuitLoop, 1, 0); });
  // exec returns once the window ends the loop on kUmQuitLoop, so the join after it does not wait
  // on a blocked writer.
  QApplication::exec();
  history_writer.join();
  EXPECT_EQ(window_->deferred_quit().code(), 1u);
}

TEST_F(MainDialogTest, ScreenshotsOfTheMainWindowAndTheLowLevelConsole) {
  window_->ShowInFront();
  window_->console().WriteText(
      "\n22.05.2026  10:15:02  >>>  Init Modem  ...  < OK >\n"
      "22.05.2026  10:15:09  >>>  Call  to  +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]\n"
      "                      Dialing to +79161234567 ...  < CONNECT 9600 >\n"
      "                      #STATE OK 12.5 bar\n"
      "                      < call completed >\n");
  // A typed but unsent command makes the screenshot show the command line in use.
  window_->command_line().setText("Init Modem");
  const auto main_shot = testing::SaveScreenshot(*window_, "main-window");
  // More than 1000 bytes checks only that a real picture was written, not its contents.
  EXPECT_GT(std::filesystem::file_size(main_shot), 1000u);

  low_level_->show();
  low_level_->console().WriteText("\n          AT\n<CR>\n--------\n<CR><LF>  OK\n<CR><LF>");
  const auto low_shot = testing::SaveScreenshot(*low_level_, "low-level-console");
  EXPECT_GT(std::filesystem::file_size(low_shot), 1000u);
}

}  // namespace
}  // namespace dialvane::ui
