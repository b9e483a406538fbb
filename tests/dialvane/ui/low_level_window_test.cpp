// The low-level console window on Qt's offscreen platform: what its command line, its
// buttons and its menu post on the low-level queue, their completions, the context
// help of a right click, and the controls the port layer colours and labels.
#include "dialvane/ui/low_level_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>

#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"
#include "dialvane/sync/wait_for.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "dialvane/ui/window_screen.h"
#include "ui_test_application.h"

namespace dialvane::ui {
namespace {

// One queue item as the fake port thread saw it: its text, whether it carried a reply window, and
// its tag.
struct Posted {
  std::string text;  // "(null)" for a null item
  bool replies;
  std::uint16_t tag;
  friend bool operator==(const Posted&, const Posted&) = default;
};

// Lets gtest print a Posted in failure messages.
std::ostream& operator<<(std::ostream& out, const Posted& posted) {
  return out << "{\"" << posted.text << "\", " << posted.replies << ", " << posted.tag << "}";
}

class LowLevelWindowTest : public ::testing::Test {
 protected:
  // Takes every item off the queue, answering each with `result` through the window's
  // own cross-thread path, while this thread runs the window's loop.
  std::vector<Posted> Serve(std::size_t count) {
    // Returns only after `count` items were dispatched, so `count` must not exceed what the test
    // posts, or WaitFor blocks for good. The loop runs on this thread because the window's
    // completions come back to it. The quit is posted only after the last Dispatch has returned.
    std::vector<Posted> posted;
    QEventLoop loop;
    std::thread port([&] {
      for (std::size_t n = 0; n < count; ++n) {
        WaitFor({state_.low_level_queue.SemaphoreHandle()});
        state_.low_level_queue.Dispatch([&](const char* text, MessageWindow* reply,
                                            std::uint8_t, std::uint16_t tag) -> std::uint16_t {
          // A null text is stored as "(null)" so that null items can be compared. Every item is
          // answered 1.
          posted.push_back({text != nullptr ? text : "(null)", reply != nullptr, tag});
          return 1;
        });
      }
      ui_.Post([&loop] { loop.quit(); });
    });
    loop.exec();
    port.join();
    return posted;
  }

  // Sends Return synchronously to the command line, as a key press would.
  void Return() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&window_.command_line(), &press);
  }

  // The first item of the menu bar showing `text`; with `command` false, the first
  // that sends no command (the computer's own settings share their labels with the
  // modem's).
  QAction* FindItem(const QString& text, bool command = true) {
    // The `== command` comparison picks items that do or do not carry a command, according to the
    // flag.
    for (QAction* action : window_.menuBar()->findChildren<QAction*>()) {
      if (action->text() == text && (window_.CommandOf(*action) != nullptr) == command)
        return action;
    }
    return nullptr;
  }

  // The application must exist before the window is built.
  QApplication& application_ = testing::Application();
  QtUiThread ui_;
  DriverState state_;
  LowLevelWindow window_{ui_, state_, "+79001112233"};
};

TEST_F(LowLevelWindowTest, TheCommandLineSendsItsLineBetweenEtxAndCrAndABlankLineNothing) {
  // A line of spaces counts as blank: nothing is posted, and the line stays enabled.
  window_.command_line().setText("   ");
  Return();
  EXPECT_TRUE(window_.command_line().isEnabled());
  window_.command_line().setText("AT+CSQ");
  Return();
  // A real line disables the command line until its item has been served.
  EXPECT_FALSE(window_.command_line().isEnabled());
  // The literal is split so that the hex escape \x03 ends before the A; otherwise the A would be
  // read as another hex digit. The line goes out between ETX and CR, with a reply window and tag
  // 1034.
  EXPECT_EQ(Serve(1), (std::vector<Posted>{{"\x03" "AT+CSQ\r", true, 1034}}));
  EXPECT_TRUE(window_.command_line().isEnabled());
  // An accepted line is cleared once its completion arrives.
  EXPECT_EQ(window_.command_line().text(), "");
}

TEST_F(LowLevelWindowTest, TheTextButtonsEndTheLineAndHoldTheirButtonUntilDone) {
  struct Case {
    const char* button;
    const char* typed;
    std::string posted;
    std::uint16_t tag;
    bool takes_line;
  };
  // `takes_line` says whether the button sends the typed text and then clears it. The abort and
  // tilde buttons send fixed bytes and leave the text as typed.
  const Case cases[] = {
      {"sendSmsButton", "", "\x1a", 1018, true},  // an empty line sends only Ctrl-Z
      {"sendSmsButton", "Pressure 3,2 MPa", "Pressure 3,2 MPa\x1a", 1018, true},
      {"closeLineButton", "ATZ", "ATZ\r", 149, true},
      {"abortSmsButton", "kept", "\x1b", 1022, false},
      {"sendTildeButton", "kept", "~", 1047, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QPushButton* button = window_.findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    window_.command_line().setText(c.typed);
    button->click();
    // Until its item is served, the button stays disabled and drawn pressed. The command line is
    // disabled only for buttons that take the line.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isDown());
    EXPECT_EQ(window_.command_line().isEnabled(), !c.takes_line);
    EXPECT_EQ(Serve(1), (std::vector<Posted>{{c.posted, true, c.tag}}));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isDown());
    EXPECT_TRUE(window_.command_line().isEnabled());
    // A button that did not take the line leaves its text untouched after completion.
    EXPECT_EQ(window_.command_line().text(), c.takes_line ? "" : c.typed);
  }
}

TEST_F(LowLevelWindowTest, PauseAndTheComputerSideSettingsPostNullItemsAndContinueSetsTheEvent) {
  // Pause posts the first null item, with tag 0 and no reply window.
  window_.findChild<QPushButton*>("pauseButton")->click();
  // The 300 that sends no command is the computer's own setting, not the modem's. It posts a null
  // item with tag 121.
  QAction* baud_300 = FindItem("300", false);
  ASSERT_NE(baud_300, nullptr);
  baud_300->trigger();
  EXPECT_EQ(Serve(2), (std::vector<Posted>{{"(null)", false, 0}, {"(null)", false, 121}}));
  // Neither item ends low-level mode; only Continue sets low_level_done.
  EXPECT_FALSE(state_.low_level_done.Test());
  window_.findChild<QPushButton*>("continueButton")->click();
  EXPECT_TRUE(state_.low_level_done.Test());
}

TEST_F(LowLevelWindowTest, AMenuItemShowsItsDescriptionAndSendsItsCommand) {
  QAction* ram = FindItem(QString::fromUtf8("Конфигурация  из  RАM"));
  ASSERT_NE(ram, nullptr) << "only the description is shown";
  // This first trigger posts AT&V0 at once, with tag 0.
  ram->trigger();
  // A menu command goes on even while a typed command waits, after it.
  window_.command_line().setText("ATI");
  Return();
  // The typed ATI has disabled the command line, but the menu item still posts behind it, so the
  // queue holds three items in the order given.
  FindItem(QString::fromUtf8("Конфигурация  из  RАM"))->trigger();
  // Here too the literals are split after \x03, so the escape does not take in the A.
  EXPECT_EQ(Serve(3), (std::vector<Posted>{{"\x03" "AT&V0\r", true, 0},
                                           {"\x03" "ATI\r", true, 1034},
                                           {"\x03" "AT&V0\r", true, 0}}));
}

TEST_F(LowLevelWindowTest, ARightClickShowsTheCommandAndChoosesNothing) {
  QAction* ram = FindItem(QString::fromUtf8("Конфигурация  из  RАM"));
  ASSERT_NE(ram, nullptr);
  auto* menu = qobject_cast<QMenu*>(ram->parent());
  ASSERT_NE(menu, nullptr);
  menu->popup(QPoint(100, 100));
  const QPoint at = menu->actionGeometry(ram).center();
  // Press and release with the right button go straight to the menu. The window must take them as
  // a request for help, not as a choice.
  QMouseEvent press(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &press);
  QCoreApplication::sendEvent(menu, &release);
  EXPECT_TRUE(window_.context_help().isVisible());
  // The help shows the bare command: the ETX and CR that a trigger posts are not part of it.
  EXPECT_EQ(window_.context_help().text(), "AT&V0") << "without ETX and CR";
  EXPECT_TRUE(menu->isVisible()) << "the right click chose nothing";
  menu->hide();
  // Hiding the menu hides the help with it.
  EXPECT_FALSE(window_.context_help().isVisible());
  // Dispatch returning false means the right click posted nothing.
  EXPECT_FALSE(state_.low_level_queue.Dispatch(
      [](const char*, MessageWindow*, std::uint8_t, std::uint16_t) -> std::uint16_t { return 1; }));
}

TEST_F(LowLevelWindowTest, ThePortLayerLabelsTheStatusAndColoursTheFrameFromItsThread) {
  ConsoleView high_level(nullptr, ui_);
  WindowScreen screen(high_level, window_.console());
  screen.RegisterControl(kLowLevelFrame, window_.frame_window());
  screen.RegisterControl(kLowLevelStatus, window_.status_window());
  // The port layer's calls are made from a worker thread, as the port thread makes them. The
  // checks below expect the results to be visible once this returns.
  testing::OnWorkerThread(ui_, [&] {
    screen.SetText(kLowLevelStatus, "TIME OUT");
    screen.SetColours(kLowLevelStatus, 0xFFFFFF, 0x0000FF);
    screen.SetColours(kLowLevelFrame, 0x000000, 0x8080FF);
  });
  auto* status = window_.findChild<QLabel*>("lowLevelStatus");
  EXPECT_EQ(status->text(), "TIME OUT");
  // The expected colours show that the low byte is red: 0x0000FF becomes QColor(255, 0, 0), and
  // the second value sets the Window role.
  EXPECT_EQ(status->palette().color(QPalette::Window), QColor(255, 0, 0));
  // 0x8080FF becomes (0xFF, 0x80, 0x80) by the same byte order.
  EXPECT_EQ(window_.findChild<QLabel*>("lowLevelFrame")->palette().color(QPalette::Window),
            QColor(0xFF, 0x80, 0x80));
}

TEST_F(LowLevelWindowTest, TheCloseBoxHidesTheWindowAndEndsLowLevelMode) {
  window_.show();
  // close() returns false because the window refuses the close; it hides itself and sets
  // low_level_done instead.
  EXPECT_FALSE(window_.close());
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(state_.low_level_done.Test());
}

TEST_F(LowLevelWindowTest, ScreenshotWithAMenuOpen) {
  window_.show();
  window_.console().WriteText(
      "\n\n>>>>>>>>  AT&V0\n<CR>\n<CR><LF>  Q:0 V:1 S0:000 S2:043 S3:013\n<CR><LF>  OK\n<CR><LF>");
  QMenu* config = nullptr;
  for (QAction* drop_down : window_.menuBar()->actions()) {
    // If several drop-downs were labelled Config, the last would be used.
    if (drop_down->text() == "Config") config = drop_down->menu();
  }
  ASSERT_NE(config, nullptr);
  // `below` is in menu-bar coordinates: mapToGlobal places the popup, and mapTo places its picture
  // within the window's.
  const QPoint below = window_.menuBar()->actionGeometry(config->menuAction()).bottomLeft();
  config->popup(window_.menuBar()->mapToGlobal(below));
  // The menu is a window of its own: paint it over the window where it stands.
  QImage picture(std::max(window_.width(), below.x() + config->width()),
                 std::max(window_.height(), below.y() + config->height()),
                 QImage::Format_ARGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(0, 0, window_.grab());
  painter.drawPixmap(window_.menuBar()->mapTo(&window_, below), config->grab());
  painter.end();
  const std::filesystem::path folder = DV_SCREENSHOT_DIR;
  // Creating the folder succeeds if it already exists, so repeated runs overwrite the same file.
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(picture.save(QString::fromStdString((folder / "low-level-menu.png").string())));
  config->hide();
}

}  // namespace
}  // namespace dialvane::ui
