#include "dialvane/ui/dialog_units.h"

#include <algorithm>

#include <QFontMetrics>

namespace dialvane::ui {
namespace {

int MulDiv(int value, int numerator, int denominator) {
  // Rounded, as the windows' own conversion rounds.
  const long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>((product + (product >= 0 ? denominator / 2 : -denominator / 2)) /
                          denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& dialog_font) {
  const QFontMetrics metrics(dialog_font);
  // The average width of the 52 Latin letters, rounded up from half a pixel.
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  base_width_ = std::max(1, (letters / 26 + 1) / 2);
  base_height_ = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const {
  return MulDiv(units, base_width_, 4);
}

int DialogUnits::Y(int units) const {
  return MulDiv(units, base_height_, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QFont DialogFont() {
  QFont font("Arial");
  font.setPointSize(9);
  return font;
}

}  // namespace dialvane::ui
