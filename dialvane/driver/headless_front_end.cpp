/*
 * Builds the windowless front end on a queue-driven UI thread: a memory screen, an archive window
 * that writes to standard error, and the headless main window. Build must run before Start, which
 * uses main_window_ and state_. RunMessageLoop runs queued tasks until the main window quits the
 * loop, then returns its quit code.
 */
#include "dialvane/driver/headless_front_end.h"

#include <string>
#include <string_view>

#include "common/fatal.h"
#include "dialvane/driver/message_box.h"
#include "dialvane/driver/operator_input.h"

namespace dialvane {
void StandardErrorArchiveWindow::Show(std::string_view line) {
  WriteBoxToStandardError(std::string(line).c_str());
}

HeadlessFrontEnd::HeadlessFrontEnd() {
  // Installed in the constructor so fatal texts reach standard error even before Build runs.
  common::InstallFatalScreen(WriteBoxToStandardError);
}

HeadlessFrontEnd::~HeadlessFrontEnd() = default;

void HeadlessFrontEnd::Build(const FrontEndParts& parts) {
  state_ = &parts.state;
  MemoryScreen::LineEcho echo_lines;
  // Echo needs both --echo and an original standard output; otherwise echo_lines stays
  // default-constructed.
  if (parts.options.echo && parts.original_output >= 0) {
    echo_ = std::make_unique<TerminalEcho>(parts.original_output);
    echo_lines = HighLevelLinesTo(*echo_);
  }
  screen_ = std::make_unique<MemoryScreen>(nullptr, echo_lines);
  archive_error_ = std::make_unique<StandardErrorArchiveWindow>();
  main_window_ = std::make_unique<HeadlessMainWindow>(ui_, parts.state);
  main_window_->Serve();
}

void HeadlessFrontEnd::Start(bool standalone) {
  // Standalone, the operator types on standard input; under the monitor it gives the
  // commands and nobody types.
  if (standalone) ReadTypedCommands(ui_, *main_window_);
  WatchExitSignals(*main_window_, state_->stop_jobs);
}

std::uintptr_t HeadlessFrontEnd::RunMessageLoop() {
  ui_.RunUntilQuit();
  return main_window_->quit_code();
}

void HeadlessFrontEnd::AfterLoop() {
  main_window_->StopServing();
  if (echo_) echo_->Flush();
}

}  // namespace dialvane
