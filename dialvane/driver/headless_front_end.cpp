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

HeadlessFrontEnd::HeadlessFrontEnd(int original_output) : original_output_(original_output) {
  common::InstallFatalScreen(WriteBoxToStandardError);
}

HeadlessFrontEnd::~HeadlessFrontEnd() = default;

void HeadlessFrontEnd::Build(DriverState& state, const DriverOptions& options,
                             const PortConfig&) {
  MemoryScreen::LineEcho echo_high_level;
  if (options.echo && original_output_ >= 0) {
    echo_ = std::make_unique<TerminalEcho>(original_output_);
    echo_high_level = [echo = echo_.get()](Console console, std::string_view line, bool ended) {
      if (console == Console::kHighLevel) echo->Line(line, ended);
    };
  }
  screen_ = std::make_unique<MemoryScreen>(nullptr, echo_high_level);
  archive_error_ = std::make_unique<StandardErrorArchiveWindow>();
  main_window_ = std::make_unique<HeadlessMainWindow>(ui_, state);
  main_window_->Serve();
}

void HeadlessFrontEnd::Start(bool standalone) {
  // Standalone, the operator types on standard input; under the monitor it gives the
  // commands and nobody types.
  if (standalone) ReadTypedCommands(ui_, *main_window_);
  WatchExitSignals(*main_window_);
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
