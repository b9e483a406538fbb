/*
 * Paints a ConsoleText from the bottom edge up, mapping each Windows-1251 byte through a table
 * built once. Appends, clears and line feeds change the text and then invalidate or scroll only
 * the pixels they affect; paintEvent redraws just the invalidated columns and rows. Pixel
 * positions come from the margins, the font's cell size and the horizontal scroll offset, which
 * the attached scroll bar sets.
 */
#include "dialvane/ui/console_view.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "common/cp1251.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane::ui {
namespace {

// The Unicode character of every Windows-1251 byte.
const std::array<QChar, 256>& CharacterTable() {
  // Built on first use; a byte that converts to nothing is shown as a space.
  static const std::array<QChar, 256> table = [] {
    std::array<QChar, 256> characters;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const QString text = QString::fromStdString(common::Cp1251ToUtf8(one));
      characters[static_cast<std::size_t>(byte)] = text.isEmpty() ? QChar(' ') : text.at(0);
    }
    return characters;
  }();
  return table;
}

QString RowText(const ConsoleText::Row& row, std::uint32_t first, std::uint32_t end) {
  const auto& table = CharacterTable();
  // Holds columns first to end - 1, so end is one past the last.
  QString text(static_cast<qsizetype>(end - first), Qt::Uninitialized);
  for (std::uint32_t at = first; at < end; ++at)
    text[static_cast<qsizetype>(at - first)] = table[static_cast<unsigned char>(row[at])];
  return text;
}

}  // namespace

ConsoleView::ConsoleView(QWidget* parent, UiThread& owner) : QWidget(parent), Window(*this, owner) {
  // The console paints every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  TakeFontMetrics();
}

void ConsoleView::SetMargins(int left, int bottom) {
  left_margin_ = left;
  bottom_margin_ = bottom;
  UpdateScrollRange();
  repaint();
}

void ConsoleView::SetConsoleFont(const FontDescription& description) {
  setFont(MakeFont(description));
  TakeFontMetrics();
  UpdateScrollRange();
  repaint();
}

void ConsoleView::TakeFontMetrics() {
  const QFontMetrics metrics(font());
  // Kept at least 1, since paintEvent divides by the cell width; the width of M stands for the
  // cell of a fixed-pitch font.
  line_height_ = std::max(1, metrics.height());
  character_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  ascent_ = metrics.ascent();
}

void ConsoleView::AttachScrollBar(QScrollBar& bar) {
  scroll_bar_ = &bar;
  bar.setOrientation(Qt::Horizontal);
  QObject::connect(&bar, &QScrollBar::sliderMoved, this, [this](int position) {
    ScrollTo(position);
  });
  UpdateScrollRange();
}

void ConsoleView::UpdateScrollRange() {
  if (!scroll_bar_) return;
  // The whole row and the left margin; the thumb stands for the window's width.
  const int extent = static_cast<int>(ConsoleText::kRowLength) * character_width_ + left_margin_;
  // Example: were the row 80 cells of 8 pixels with a 4-pixel margin, the extent is 644; in a
  // 400-pixel window the bar runs 0 to 244.
  scroll_bar_->setRange(0, std::max(0, extent - width()));
  scroll_bar_->setPageStep(std::max(1, width()));
}

int ConsoleView::ColumnX(std::uint32_t column) const {
  // Example: margin 4, offset 10, cell 8: column 3 starts at 4 - 10 + 24 = 18.
  return left_margin_ - scroll_offset_ + static_cast<int>(column) * character_width_;
}

int ConsoleView::RowTop(std::size_t row) const {
  return height() - bottom_margin_ - static_cast<int>(row + 1) * line_height_;
}

void ConsoleView::Append(char character) {
  // Read before Append, which moves the column on.
  const std::uint32_t column = text_.column();
  switch (text_.Append(character)) {
    case ConsoleText::Change::kStored:
      update(ColumnX(column), RowTop(0), character_width_, line_height_);
      break;
    case ConsoleText::Change::kLineFeed:
      // The text above the margin moves up a line; the uncovered bottom row is drawn
      // anew, blank.
      scroll(0, -line_height_, QRect(0, 0, width(), height() - bottom_margin_));
      break;
    case ConsoleText::Change::kNone:
      break;
  }
}

void ConsoleView::WriteText(std::string_view text) {
  for (const char character : text)
    Append(character);
}

void ConsoleView::ClearToEndOfLine() {
  if (!text_.ClearToEndOfLine()) return;
  // Repaints the bottom row and the margin under it.
  update(0, RowTop(0), width(), height() - RowTop(0));
}

void ConsoleView::ScrollTo(int offset) {
  // Moving the offset from 30 to 10 gives dx 20: the drawn pixels move 20 right and Qt repaints
  // the strip uncovered on the left.
  const int dx = scroll_offset_ - offset;
  scroll_offset_ = offset;
  scroll(dx, 0);
}

std::intptr_t ConsoleView::OnMessage(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t) {
  switch (message) {
    case kWmChar:
      Append(static_cast<char>(wParam & 0xFF));
      return 0;
    case kUmGetColumn:
      return static_cast<std::intptr_t>(text_.column());
    case kUmSetColumn:
      // Only moves the column; nothing is redrawn.
      text_.set_column(static_cast<std::uint32_t>(wParam));
      return 0;
    case kUmClearToEndOfLine:
      ClearToEndOfLine();
      return 0;
    default:
      return 0;
  }
}

void ConsoleView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  // Every pixel of the area is filled first, as the opaque-paint attribute expects.
  painter.fillRect(area, palette().color(QPalette::Window));
  // Nothing is drawn into the bottom margin.
  const QRect text_area(0, 0, width(), height() - bottom_margin_);
  const QRect drawn = area & text_area;
  if (drawn.isEmpty()) return;
  painter.setClipRect(drawn);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));

  const int origin = ColumnX(0);
  // Example: origin 4, cell 8, area from x 20 to x 59: first = 16 / 8 = 2, end = 55 / 8 + 1 = 7,
  // so columns 2 to 6 are drawn.
  const auto first = static_cast<std::uint32_t>(
      std::clamp((drawn.left() - origin) / character_width_, 0,
                 static_cast<int>(ConsoleText::kRowLength)));
  const auto end = static_cast<std::uint32_t>(
      std::clamp((drawn.right() - origin) / character_width_ + 1, 0,
                 static_cast<int>(ConsoleText::kRowLength)));
  if (first >= end) return;
  for (std::size_t row = 0; row < ConsoleText::kRows; ++row) {
    const int top = RowTop(row);
    if (top + line_height_ <= drawn.top()) break;  // every further row is higher still
    // Rows below the area are skipped; row 0 is the lowest.
    if (top > drawn.bottom()) continue;
    painter.drawText(QPoint(ColumnX(first), top + ascent_), RowText(text_.RowAt(row), first, end));
  }
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The rows are placed from the bottom edge, so the repaint that follows a resize
  // keeps the newest line there.
  UpdateScrollRange();
}

}  // namespace dialvane::ui
