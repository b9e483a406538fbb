#pragma once
// ContextHelp: the small yellow popup that shows the AT command behind a menu item of
// the low-level console window when the operator right-clicks it. It stands above
// the cursor, never past the right edge of the screen, and takes no focus.

#include <string_view>

#include <QLabel>
#include <QPoint>
#include <QSize>

namespace dialvane::ui {

// Where a popup of `size` goes for a cursor at `cursor`: one and a half of its heights
// above the cursor, at the cursor's x unless it would pass the screen's right edge,
// then flush with it.
QPoint ContextHelpPosition(QPoint cursor, QSize size, int screen_width);

class ContextHelp final : public QLabel {
 public:
  ContextHelp();

  // Shows `command` (Windows-1251, its control bytes left out) near the cursor.
  void ShowCommand(std::string_view command);
  // The same, for a cursor at `cursor` on a screen `screen_width` pixels wide.
  void ShowCommandAt(std::string_view command, QPoint cursor, int screen_width);
};

}  // namespace dialvane::ui
