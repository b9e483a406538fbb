#pragma once
// ConsoleView: a console window, a read-only display of the last 100 lines of output
// (ConsoleText), drawn bottom-up in a fixed-pitch font. Row 0 sits on the bottom
// margin and older rows stand above it, so enlarging the window uncovers older lines
// and the newest stays on the bottom edge. A horizontal scroll bar under it moves the
// text when its thumb is dragged, and only then.
//
// The worker threads write to it with window messages (kWmChar, kUmGetColumn,
// kUmSetColumn, kUmClearToEndOfLine) through ProcessMessage. Drawing is incremental:
// an appended byte repaints its own cell, a line feed scrolls the pixels already drawn
// and repaints the uncovered strip, and nothing else is drawn again.

#include <array>
#include <cstdint>

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "dialvane/driver/console_text.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class ConsoleView final : public QWidget, public Window {
 public:
  ConsoleView(QWidget* parent, UiThread& owner);

  // Pixels between the left edge and column 0, and between the bottom edge and row 0.
  // The console is redrawn.
  void SetMargins(int left, int bottom);
  void SetConsoleFont(const FontDescription& description);
  // The scroll bar whose thumb scrolls this console; its range follows the font and
  // the width.
  void AttachScrollBar(QScrollBar& bar);

  void Append(char character);
  void WriteText(std::string_view text);
  std::uint32_t Column() const { return text_.column(); }
  void SetColumn(std::uint32_t column) { text_.set_column(column); }
  void ClearToEndOfLine();
  // Scrolls the text so that `offset` pixels are left of the window's edge.
  void ScrollTo(int offset);

  const ConsoleText& text() const { return text_; }
  int scroll_offset() const { return scroll_offset_; }
  int line_height() const { return line_height_; }
  int character_width() const { return character_width_; }

 protected:
  std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where row `row` and column `column` start, in the window's pixels.
  int ColumnX(std::uint32_t column) const;
  int RowTop(std::size_t row) const;
  void UpdateScrollRange();
  void TakeFontMetrics();

  ConsoleText text_;
  int left_margin_ = 0;
  int bottom_margin_ = 0;
  int scroll_offset_ = 0;
  int line_height_ = 1;
  int character_width_ = 1;
  int ascent_ = 0;
  QPointer<QScrollBar> scroll_bar_;
};

// The banner of the low-level console; its last line has no line feed, so the trace
// continues on it.
inline constexpr std::string_view kLowLevelBanner =
    "************************\n"
    "*                      *\n"
    "*  Low Lewel Console.  *\n"
    "*                      *\n"
    "************************";

}  // namespace dialvane::ui
