#pragma once
// MainDialog: the main window, the high-level console. It shows the report lines of
// the driver, takes typed commands on its command line and hands them to the port
// thread on the command queue, and offers the File, Port, Window and Help menus. It is
// the window the monitor sends ShowRequest, ExitRequest and ExitReady to, and the one
// whose deferred quit ends the program's loop.
//
// Its close box only hides it (and the low-level console window); the program goes on.
// The operator ends the program with File, Exit: under the monitor the monitor is asked
// (ExitRequest), standalone the exit window is shown.

#include <cstdint>
#include <string>

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include "dialvane/driver/driver_state.h"
#include "dialvane/driver/main_window_link.h"
#include "dialvane/serial/port_config.h"
#include "dialvane/ui/about_dialog.h"
#include "dialvane/ui/command_line.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/exit_dialog.h"
#include "dialvane/ui/load_dialog.h"
#include "dialvane/ui/low_level_window.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

// The sample command the command line remembers from the start.
inline constexpr const char* kSampleCommand =
    "Call  to  +79161234567 ( Station ) , 5000 , #STATE[0D 0A]";

class MainDialog final : public QMainWindow, public Window {
 public:
  // The serial devices present, for the Port menu; PresentDefaultPorts by default.
  using PresentPorts = std::function<std::vector<std::uint32_t>()>;

  MainDialog(UiThread& ui, DriverState& state, const PortConfig& config,
             LowLevelWindow& low_level, ExitDialog& exit_dialog,
             PresentPorts present_ports = nullptr);
  ~MainDialog() override;

  // The monitor knows the window by its link endpoint.
  std::uint32_t Handle() const override { return link_.Handle(); }

  // Shows the window in front of the others.
  void ShowInFront();
  // The operator asks to end the program: `wparam` 1 from File, Exit, 0 from a close
  // request. Under the monitor the monitor decides; standalone the exit window shows.
  void RequestExit(std::uint32_t wparam);

  // Standalone without a tray icon nothing could show a hidden window again, so the
  // close box then minimizes the windows instead of hiding them.
  void set_close_minimizes(bool minimizes) { close_minimizes_ = minimizes; }

  MainWindowLink& link() { return link_; }
  DeferredQuit& deferred_quit() { return quit_; }
  ConsoleView& console() { return *console_; }
  CommandLine& command_line() { return *command_line_; }
  QMenu& port_menu() { return *port_menu_; }
  AboutDialog& about() { return about_; }
  // The load window while it is open.
  LoadDialog* load_dialog() { return load_dialog_; }

  // File, Load: opens the load window unless it is open.
  void OpenLoadDialog();
  // Posts a "Load to" command of the load window; a load runs until it has completed.
  void PostLoad(std::string command);
  bool loading() const { return loading_; }

 protected:
  std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void PostTypedCommand();
  void OnCommandDone(char* text, std::uint16_t result, std::uint16_t tag);
  void RebuildPortList();
  void SelectPort(const QString& item_text);
  void OnPortSelected(char* text);

  DriverState& state_;
  const PortConfig& config_;
  LowLevelWindow& low_level_;
  ExitDialog& exit_dialog_;
  PresentPorts present_ports_;
  MainWindowLink link_;
  DeferredQuit quit_;
  ConsoleView* console_;
  QScrollBar* scroll_bar_;
  CommandLine* command_line_;
  QMenu* port_menu_ = nullptr;
  bool close_minimizes_ = false;
  AboutDialog about_;
  QPointer<LoadDialog> load_dialog_;
  bool loading_ = false;
  // What the load window showed last, for its next opening.
  QString load_file_;
  QString load_number_;
};

}  // namespace dialvane::ui
