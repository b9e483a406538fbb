#pragma once
// HeadlessFrontEnd: the driver without windows. The UI thread is a task queue, the
// consoles live in memory (the high-level one copied to the terminal with --echo),
// standalone the operator types commands on standard input, and an exit signal is the
// request to close the main window. Boxes and fatal texts go to standard error.

#include <memory>
#include <string_view>

#include "dialvane/driver/front_end.h"
#include "dialvane/driver/headless_main_window.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/driver/terminal_echo.h"
#include "dialvane/sync/queue_ui_thread.h"

namespace dialvane {

// The archive error window where nobody could close one: it never stays up. Its text
// goes to standard error, and the next record tries the archive again.
class StandardErrorArchiveWindow final : public ArchiveErrorWindow {
 public:
  void Show(std::string_view line) override;
  bool Visible() override { return false; }
};

class HeadlessFrontEnd final : public FrontEnd {
 public:
  HeadlessFrontEnd();
  ~HeadlessFrontEnd() override;

  void Build(const FrontEndParts& parts) override;
  MessageWindow& MainWindow() override { return *main_window_; }
  Screen& WorkerScreen() override { return *screen_; }
  ArchiveErrorWindow& ArchiveError() override { return *archive_error_; }
  void Start(bool standalone) override;
  std::uintptr_t RunMessageLoop() override;
  void AfterLoop() override;

 private:
  QueueUiThread ui_;
  DriverState* state_ = nullptr;
  std::unique_ptr<TerminalEcho> echo_;
  std::unique_ptr<MemoryScreen> screen_;
  std::unique_ptr<HeadlessMainWindow> main_window_;
  std::unique_ptr<ArchiveErrorWindow> archive_error_;
};

}  // namespace dialvane
