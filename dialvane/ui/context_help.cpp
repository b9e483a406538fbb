/*
 * Places a tooltip-style label above the cursor: ShowCommandAt filters and converts the text,
 * sizes the label to it and moves it with ContextHelpPosition.
 */
#include "dialvane/ui/context_help.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "common/cp1251.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {
namespace {

constexpr Colour kBlack = 0x000000;
constexpr Colour kLightYellow = 0xC0FFFF;
// Beyond the text: the margins the text is drawn with.
constexpr int kExtraWidth = 14;
constexpr int kExtraHeight = 4;

}  // namespace

QPoint ContextHelpPosition(QPoint cursor, QSize size, int screen_width) {
  // Example: cursor (900, 500), size 200 by 30, screen 1024 wide: 1100 passes 1024, so left is
  // 824; top is 500 - 45 = 455.
  const int top = cursor.y() - static_cast<int>(1.5 * size.height());
  const int left =
      cursor.x() + size.width() > screen_width ? screen_width - size.width() : cursor.x();
  return {left, top};
}

ContextHelp::ContextHelp() : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
  setObjectName("contextHelp");
  setWindowTitle("Context Help");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setMargin(0);
  // Seven pixels each side and two above and below add up to kExtraWidth and kExtraHeight.
  setContentsMargins(7, 2, 7, 2);
  setFont(MakeFont({18, 900, "Lucida Console", true}));
  SetColours(*this, kBlack, kLightYellow);
}

void ContextHelp::ShowCommand(std::string_view command) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the width passed is 0.
  ShowCommandAt(command, QCursor::pos(), screen != nullptr ? screen->geometry().width() : 0);
}

void ContextHelp::ShowCommandAt(std::string_view command, QPoint cursor, int screen_width) {
  std::string shown;
  for (const char c : command) {
    if (static_cast<unsigned char>(c) >= 32) shown += c;
  }
  setText(QString::fromStdString(common::Cp1251ToUtf8(shown)));
  const QFontMetrics metrics(font());
  // frameWidth is one side; both sides count.
  const int frame = 2 * frameWidth();
  const QSize size(metrics.horizontalAdvance(text()) + frame + kExtraWidth,
                   metrics.height() + frame + kExtraHeight);
  resize(size);
  move(ContextHelpPosition(cursor, size, screen_width));
  // raise keeps it above windows shown since.
  show();
  raise();
}

}  // namespace dialvane::ui
