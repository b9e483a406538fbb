/*
 * A modal dialog with no close box whose visibility drives the local exit event: showing it sets
 * the event, a hide asked for by the program resets it, and only its button hides it.
 */
#include "dialvane/ui/exit_dialog.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "dialvane/driver/product.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {
namespace {

constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kNavy = 0x800000;

}  // namespace

// No parent, and the title-bar hint without a close hint, give a separate window whose title bar
// has no close button.
ExitDialog::ExitDialog(CEvent& local_exit, CEvent& stop_jobs)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      local_exit_(local_exit),
      stop_jobs_(stop_jobs) {
  setObjectName("exitDialog");
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowModality(Qt::ApplicationModal);
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);

  first_line_ = new QLabel(QString::fromUtf8("Идёт завершение работы программы."), this);
  second_line_ = new QLabel(QString::fromUtf8("Подождите,  пожалуйста . . ."), this);
  cancel_ = new QPushButton(QString::fromUtf8("Отменить завершение"), this);
  first_line_->setObjectName("exitText");
  second_line_->setObjectName("exitWait");
  cancel_->setObjectName("exitCancel");
  for (QLabel* line : {first_line_, second_line_})
    line->setAlignment(Qt::AlignCenter);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(first_line_);
  layout->addWidget(second_line_);
  layout->addWidget(cancel_, 0, Qt::AlignCenter);

  SetColours(*this, kWhite, kNavy);
  SetColours(*first_line_, kWhite, kNavy);
  SetColours(*second_line_, kWhite, kNavy);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // stop_jobs_ is reset before the hide, whose hideEvent then resets local_exit_.
    stop_jobs_.Reset();
    hide();
  });
}

void ExitDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  local_exit_.Set();
}

void ExitDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A hide the window system makes of itself, such as minimising, leaves the exit standing.
  if (!event->spontaneous()) local_exit_.Reset();
}

void ExitDialog::closeEvent(QCloseEvent* event) {
  // It has no close box; Escape and the window system's close ask nothing of it.
  event->ignore();
}

}  // namespace dialvane::ui
