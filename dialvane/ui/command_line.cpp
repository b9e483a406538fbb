/*
 * A line edit that converts between Qt text and Windows-1251, hands taken commands to a
 * CommandHistory and shows the history's answers to Up, Down and Clear; its colours follow the
 * enabled state.
 */
#include "dialvane/ui/command_line.h"

#include <QKeyEvent>
#include <QThread>

#include "common/cp1251.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {
namespace {

constexpr Colour kBlack = 0x000000;
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kLightGrey = 0xDCDCDC;
constexpr Colour kRed = 0x0000FF;

std::string ToCp1251(const QString& text) {
  return common::Utf8ToCp1251(text.toStdString());
}

QString FromCp1251(const std::string& text) {
  return QString::fromStdString(common::Cp1251ToUtf8(text));
}

}  // namespace

CommandLine::CommandLine(QWidget* parent) : QLineEdit(parent) {
  ColourByState();
}

std::string CommandLine::TakeText() {
  const std::string text = ToCp1251(this->text());
  // Record skips a blank text itself, so it is called for every text.
  history_.Record(text);
  return CommandHistory::HasCommand(text) ? text : std::string();
}

void CommandLine::Clear() {
  // Right after TakeText the index is 2 and slot 1 is empty, so Down returns "" and moves the
  // index to 1, from where Up finds the newest command.
  Show(history_.Down());
}

void CommandLine::FlashRefused() {
  // Sleeps on the calling thread, about 160 ms in all, and ends on the system colours.
  for (int flash = 0; flash < 4; ++flash) {
    SetColours(*this, kBlack, kRed);
    QThread::msleep(20);
    SetColours(*this, kSystemColours, kSystemColours);
    QThread::msleep(20);
  }
}

void CommandLine::Show(const std::optional<std::string>& text) {
  if (!text) return;
  setText(FromCp1251(*text));
  // Cursor to the end, nothing selected.
  end(false);
}

void CommandLine::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (on_return_) on_return_();
      return;
    case Qt::Key_Up:
      Show(history_.Up());
      return;
    case Qt::Key_Down:
      Show(history_.Down());
      return;
    case Qt::Key_End:
      // End moves the cursor but keeps the walk where it is.
      QLineEdit::keyPressEvent(event);
      return;
    default:
      QLineEdit::keyPressEvent(event);
      history_.Restart();
      return;
  }
}

void CommandLine::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (isEnabled()) history_.Restart();
}

void CommandLine::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  ColourByState();
  if (isEnabled()) {
    setFocus();
    window()->activateWindow();
  }
}

void CommandLine::ColourByState() {
  SetColours(*this, kBlack, isEnabled() ? kWhite : kLightGrey);
}

}  // namespace dialvane::ui
