#pragma once
// LowLevelWindow: the low-level console window, opened from the main window's Window
// menu, where the operator talks to the modem directly. Its console shows the trace of
// every byte the modem sends and the port layer's notices, inside a frame that the
// port thread colours while it serves only this window. AT commands come from its menu
// or its command line; its buttons end a line of text with CR ("Close  LINE") or
// Ctrl-Z ("Send  SMS"), send ESC ("Abort  SMS") or "~", pause the driver's own work
// ("Pause") or let it go on ("Coutinue"), and drop DTR for 100 ms ("Abort  CALL").
// Every command goes to the port thread on the low-level queue.
//
// Hiding the window (its close box included) lets the port thread leave low-level
// mode, as "Coutinue" does.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

#include "dialvane/driver/driver_state.h"
#include "dialvane/ui/aux_menu.h"
#include "dialvane/ui/command_line.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/context_help.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class LowLevelWindow final : public QMainWindow, public Window {
 public:
  // `test_sms_number`: the subscriber the menu's two test SMS go to.
  LowLevelWindow(UiThread& ui, DriverState& state, const std::string& test_sms_number);
  ~LowLevelWindow() override;

  // The main window: it comes to the front when this one is closed, and File, Exit
  // here is File, Exit there (`exit`).
  void set_owner(QWidget* owner, std::function<void()> exit) {
    owner_ = owner;
    exit_ = std::move(exit);
  }

  ConsoleView& console() { return *console_; }
  CommandLine& command_line() { return *command_line_; }
  QPushButton& button(int id);
  ContextHelp& context_help() { return context_help_; }
  // The frame around the console (kLowLevelFrame) and the status indicator
  // (kLowLevelStatus), as windows the port layer colours and labels.
  MessageWindow& frame_window() { return frame_window_; }
  MessageWindow& status_window() { return status_window_; }

  // The command an item of the menu bar sends, or nothing.
  const std::string* CommandOf(const QAction& item) const;

 protected:
  std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus(const std::string& test_sms_number);
  void AddEntries(QMenu& menu, const std::vector<AuxMenuEntry>& entries);
  void PostItem(const char* text, MessageWindow* reply, std::uint32_t message,
                std::uint16_t tag);
  void OnItem(int id, const std::string* command);
  void PostCommandLine();
  void PostLineWith(int button_id, char ending);
  void PostByte(int button_id, const char* text);
  void AbortCall();
  void OnDone(char* text, std::uint16_t tag);

  DriverState& state_;
  QWidget* owner_ = nullptr;
  std::function<void()> exit_;
  QLabel* frame_;
  Window frame_window_;
  ConsoleView* console_;
  QScrollBar* scroll_bar_;
  CommandLine* command_line_;
  QLabel* status_;
  Window status_window_;
  QFrame* status_frame_;
  std::map<int, QPushButton*> buttons_;
  ContextHelp context_help_;
  // The menu's commands, built once; they live as long as the window, and the port
  // thread reads them after they are posted.
  std::deque<std::string> commands_;
};

}  // namespace dialvane::ui
