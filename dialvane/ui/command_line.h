#pragma once
// CommandLine: the line where the operator types commands. Return hands the line to
// its owner; Up and Down walk the remembered commands (CommandHistory). Enabled, it is
// black on white and takes the focus; disabled (while its command runs), black on
// light grey.

#include <functional>
#include <string>

#include <QLineEdit>

#include "dialvane/ui/command_history.h"

namespace dialvane::ui {

class CommandLine final : public QLineEdit {
 public:
  explicit CommandLine(QWidget* parent);

  // Called on Return; the key goes no further.
  void OnReturn(std::function<void()> handler) { on_return_ = std::move(handler); }

  // The text (Windows-1251), recorded in the history; a text without a byte above the
  // blank comes back empty.
  std::string TakeText();
  // Shows an empty line, as a Down key does right after a command was taken.
  void Clear();
  // Flashes the line black on red four times (20 ms each way): the command was refused.
  void FlashRefused();

  const CommandHistory& history() const { return history_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Show(const std::optional<std::string>& text);
  void ColourByState();

  CommandHistory history_;
  std::function<void()> on_return_;
};

}  // namespace dialvane::ui
