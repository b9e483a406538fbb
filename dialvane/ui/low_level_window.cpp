#include "dialvane/ui/low_level_window.h"

#include <QCloseEvent>

#include "dialvane/ui/dialog_units.h"

namespace dialvane::ui {
namespace {

constexpr Colour kBlack = 0x000000;
constexpr Colour kFrameGreen = 0x78783C;
constexpr Colour kGreen = 0x00FF00;
constexpr Colour kDarkBlue = 0x320000;
constexpr Colour kScrollBarGrey = 0xC8D0D4;

}  // namespace

LowLevelWindow::LowLevelWindow(UiThread& ui, DriverState& state)
    : QDialog(nullptr, Qt::Window | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      state_(state),
      frame_(new QLabel(this)),
      frame_window_(*frame_, ui),
      console_(new ConsoleView(this, ui)),
      scroll_bar_(new QScrollBar(Qt::Horizontal, this)) {
  setObjectName("lowLevelWindow");
  setWindowTitle("Dialvane  (  Low Level Console  ) .");
  setFont(DialogFont());
  const DialogUnits units(font());
  resize(units.X(282), units.Y(185));
  frame_->setObjectName("lowLevelFrame");
  console_->setObjectName("lowLevelConsole");
  scroll_bar_->setObjectName("lowLevelScrollBar");
  frame_->setGeometry(units.ToPixels(0, 0, 223, 165));
  console_->setGeometry(units.ToPixels(3, 3, 217, 159));
  scroll_bar_->setGeometry(units.ToPixels(0, 165, 222, 8));

  SetColours(*frame_, kBlack, kFrameGreen);
  SetColours(*scroll_bar_, kBlack, kScrollBarGrey);
  SetLinks(*frame_, false, true, false, true);
  SetLinks(*console_, false, true, false, true);
  SetLinks(*scroll_bar_, false, true, true, true);

  console_->AttachScrollBar(*scroll_bar_);
  console_->SetMargins(6, 8);
  console_->SetConsoleFont(ConsoleFont());
  SetColours(*console_, kGreen, kDarkBlue);
  console_->WriteText(kLowLevelBanner);
}

void LowLevelWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  state_.low_level_done.Set();
}

void LowLevelWindow::closeEvent(QCloseEvent* event) {
  // The close box only hides the window; the main window comes to the front.
  event->ignore();
  hide();
  if (owner_ != nullptr) {
    owner_->raise();
    owner_->activateWindow();
  }
}

}  // namespace dialvane::ui
