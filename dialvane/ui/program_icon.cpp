/*
 * Draws the program's icon at five sizes, 16 to 64 pixels, each on its own transparent pixmap, and
 * gathers them into one QIcon so Qt can choose the closest size wherever the icon is shown.
 */
#include "dialvane/ui/program_icon.h"

#include <QPainter>
#include <QPixmap>

namespace dialvane::ui {

QIcon ProgramIcon() {
  // A mast sending waves, green on black as the consoles are.
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every size is drawn in one 32-unit space scaled to the pixmap: 16 pixels scale by 0.5, 64 by
    // 2.
    painter.scale(size / 32.0, size / 32.0);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    QPen pen(QColor(0, 255, 0), 2.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(16, 14), QPointF(10, 27));
    painter.drawLine(QPointF(16, 14), QPointF(22, 27));
    painter.drawEllipse(QPointF(16, 12), 2, 2);
    painter.drawArc(QRectF(9, 5, 14, 14), 30 * 16, 120 * 16);
    painter.drawArc(QRectF(5, 1, 22, 22), 35 * 16, 110 * 16);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace dialvane::ui
