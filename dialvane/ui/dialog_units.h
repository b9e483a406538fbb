#pragma once
// DialogUnits: the windows are laid out in dialog units, which scale with the dialog's
// font: a horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height.

#include <QFont>
#include <QRect>

namespace dialvane::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& dialog_font);

  QRect ToPixels(int x, int y, int width, int height) const;
  int X(int units) const;
  int Y(int units) const;

 private:
  int base_width_;
  int base_height_;
};

// The font of the main window and of the low-level console window: "Arial", 9 points.
QFont DialogFont();

}  // namespace dialvane::ui
