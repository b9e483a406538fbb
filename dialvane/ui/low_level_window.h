#pragma once
// LowLevelWindow: the low-level console window, opened from the main window's Window
// menu. Its console shows the trace of every byte the modem sends and the port
// layer's notices, inside a frame that the port thread colours. Hiding the window
// (its close box included) lets the port thread leave low-level mode.

#include <QDialog>
#include <QLabel>
#include <QScrollBar>

#include "dialvane/driver/driver_state.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class LowLevelWindow final : public QDialog {
 public:
  LowLevelWindow(UiThread& ui, DriverState& state);

  // The main window, which comes to the front when this one is closed.
  void set_owner(QWidget* owner) { owner_ = owner; }

  ConsoleView& console() { return *console_; }
  // The frame around the console (kLowLevelFrame), as a window the port layer colours.
  MessageWindow& frame_window() { return frame_window_; }

 protected:
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { hide(); }

 private:
  DriverState& state_;
  QWidget* owner_ = nullptr;
  QLabel* frame_;
  Window frame_window_;
  ConsoleView* console_;
  QScrollBar* scroll_bar_;
};

}  // namespace dialvane::ui
