// The agent's Qt window, on Qt's offscreen platform.
#include "tarnwick/controller/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLCDNumber>
#include <QLabel>
#include <QToolButton>

#include "common/cp1251.h"

namespace tarnwick {
namespace {

// QApplication keeps references to argc and argv, so they are static like the application itself.
// The application is built on the first call and shared by every test in the process.
QApplication& App() {
  static int argc = 1;
  static char name[] = "main_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

TEST(MainWindow, ClosingOnlyHidesUntilTheMonitorAllowsIt) {
  App();
  MainWindow window;
  window.ShowWindow();
  EXPECT_TRUE(window.WindowVisible());
  // Without AllowClose, close() refuses and only hides the window.
  EXPECT_FALSE(window.close()) << "the operator cannot end the agent";
  EXPECT_FALSE(window.WindowVisible());
  window.ShowWindow();
  window.AllowClose();
  EXPECT_TRUE(window.close());
}

TEST(MainWindow, ButtonsGaugesAndMemo) {
  App();
  MainWindow window;
  EXPECT_FALSE(window.WindowVisible()) << "hidden until the monitor asks";
  EXPECT_TRUE(window.findChild<QToolButton*>("btnSetup")->isEnabled()) << "it opens the settings";

  bool started = false;
  window.OnStart([&](bool down) { started = down; });
  window.findChild<QToolButton*>("btnStart")->click();
  EXPECT_TRUE(started);
  // Sets the button's state, picture and tooltip without calling the OnStart callback.
  window.SetStartButton(false, ToolImage::kStart, "СТАРТ");
  EXPECT_TRUE(started) << "setting the button's state is not a click";
  EXPECT_EQ(window.findChild<QToolButton*>("btnStart")->toolTip(), QString::fromUtf8("СТАРТ"));

  EXPECT_FALSE(window.LogButtonDown());
  // One click leaves the log button down.
  window.findChild<QToolButton*>("btnLog")->click();
  EXPECT_TRUE(window.LogButtonDown());

  window.SetQueueGauge(42);
  EXPECT_EQ(window.findChild<QLCDNumber*>("ilsgmntgMess")->intValue(), 42);
  window.SetNoAnswerGauge(3);
  EXPECT_EQ(window.findChild<QLCDNumber*>("ilsgmntgNoAnswer")->intValue(), 3);
  window.SetHeartbeat("-");
  EXPECT_EQ(window.Heartbeat(), "-");

  EXPECT_EQ(window.LineCount(), 0);
  // AppendLine takes Windows-1251 bytes, and an empty line still counts as a line.
  window.AppendLine(common::Utf8ToCp1251("01:02:03 старт"));
  window.AppendLine("");
  EXPECT_EQ(window.LineCount(), 2);
  // Clear empties the memo, so the count starts again from zero.
  window.Clear();
  EXPECT_EQ(window.LineCount(), 0);
}

}  // namespace
}  // namespace tarnwick
