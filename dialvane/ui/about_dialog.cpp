/*
 * Builds the About dialog from a word-wrapped text label, a picture label and a button that hides
 * it, placing each in dialog units reckoned from the dialog's font; the picture is painted once,
 * at construction, to the label's size.
 */
#include "dialvane/ui/about_dialog.h"

#include <QPainter>
#include <QPixmap>

#include "dialvane/ui/dialog_units.h"
#include "dialvane/ui/program_icon.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {
namespace {

constexpr Colour kBlack = 0x000000;
constexpr Colour kLightPink = 0xD2D2FF;

// A modem on a mast over a gas line: the picture beside the text.
QPixmap Picture(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(QColor(0, 0, 0));
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Positions scale with the size: at 200 by 150 pixels the line runs at y 127.5, the icon fills
  // an 80-pixel square from (60, 22.5), and the caption band starts at y 132.
  const double w = size.width();
  const double h = size.height();
  painter.setPen(QPen(QColor(0, 160, 0), 3));
  painter.drawLine(QPointF(0, h * 0.85), QPointF(w, h * 0.85));
  painter.drawPixmap(QRectF(w * 0.3, h * 0.15, w * 0.4, w * 0.4).toRect(),
                     ProgramIcon().pixmap(64, 64));
  painter.setPen(QColor(0, 255, 0));
  painter.drawText(QRectF(0, h * 0.88, w, h * 0.12), Qt::AlignCenter, "GSM  -  RS232");
  return pixmap;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* owner)
    : QDialog(owner), text_(new QLabel(this)), picture_(new QLabel(this)),
      close_(new QPushButton("Close  About  Dialog", this)) {
  setObjectName("aboutDialog");
  setWindowTitle("Dialvane  (  About  Dialog  ) .");
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);
  // Built from the font set just above, so every size below follows that font.
  const DialogUnits units(this->font());
  resize(units.X(291), units.Y(121));
  text_->setObjectName("aboutText");
  text_->setGeometry(units.ToPixels(3, 5, 150, 95));
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setWordWrap(true);
  text_->setText(QString("\n") + kVersionLine +
                 QString::fromUtf8("\n\n  The GSM modem driver of the gas network monitor:\n"
                                   "  data calls, SMS, station histories and program\n"
                                   "  loading, for the monitor and its operator."));
  SetColours(*text_, kBlack, kLightPink);
  picture_->setObjectName("aboutPicture");
  picture_->setGeometry(units.ToPixels(159, 5, 127, 94));
  // Read after setGeometry, so the pixmap matches the label's final size.
  picture_->setPixmap(Picture(picture_->size()));
  close_->setObjectName("aboutClose");
  close_->setGeometry(units.ToPixels(3, 104, 283, 14));
  SetLinks(*close_, false, true, true, true);
  // Hiding keeps the dialog and its widgets alive for the next showing.
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
}

}  // namespace dialvane::ui
