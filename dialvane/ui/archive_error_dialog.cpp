/*
 * Shows a modal red warning that archiving has stopped, with a reason line that the history writer
 * sends from its own thread. Show copies the line and passes a pointer to it to the window as
 * kUmArchiveError. OnMessage converts that text from CP1251 and raises the window. The show and
 * hide events keep the atomic visible_ current, so the writer's thread can read Visible() without
 * touching Qt.
 */
#include "dialvane/ui/archive_error_dialog.h"

#include <string>

#include <QPushButton>
#include <QShowEvent>

#include "common/cp1251.h"
#include "dialvane/driver/product.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"
#include "dialvane/ui/dialog_units.h"

namespace dialvane::ui {
namespace {

constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kRed = 0x4040FF;

}  // namespace

ArchiveErrorDialog::ArchiveErrorDialog(UiThread& ui)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      Window(*this, ui) {
  setObjectName("archiveErrorDialog");
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowModality(Qt::ApplicationModal);
  QFont font("MS Sans Serif");
  font.setPointSize(10);
  setFont(font);
  const DialogUnits units(this->font());
  // Both sizes are in dialog units, which DialogUnits turns into pixels for the font just set, so
  // that font must be in place first.
  resize(units.X(240), units.Y(125));

  struct Line {
    int y;
    const char* text;
    const char* name;
  };
  const Line lines[] = {
      {15, "Процесс  архивации  остановлен!", "archiveStopped"},
      {35, "(   Ошибка  записи  в файл  000000.mdh   )", "archiveReason"},
      {55, "Срочно  разберитесь  с создавшейся  ситуацией ! ! !", "archiveUrgent"},
      {70, "Попытка  возобновить  архивацию", "archiveRetry"},
      {85, "будет  предпринята  по закрытию  этого  окна.", "archiveRetryWhen"},
  };
  for (const Line& line : lines) {
    auto* label = new QLabel(QString::fromUtf8(line.text), this);
    label->setObjectName(line.name);
    label->setAlignment(Qt::AlignCenter);
    // The title row is 16 dialog units tall for its larger font; every label spans the full dialog
    // width.
    label->setGeometry(0, units.Y(line.y), width(), units.Y(line.y == 15 ? 16 : 12));
    SetColours(*label, kWhite, kRed);
    if (line.y == 15) label->setFont(MakeFont({20, 900, "Lucida Console", true}));
    // Only the second row is kept, because each archive-error message replaces its text.
    if (line.y == 35) reason_ = label;
  }
  auto* close = new QPushButton(QString::fromUtf8("Закрыть окно"), this);
  close->setObjectName("archiveClose");
  close->setGeometry(units.ToPixels(80, 104, 80, 12));
  // The button only hides the dialog, so the same dialog can be shown again for a later error.
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  SetColours(*this, kWhite, kRed);
}

void ArchiveErrorDialog::Show(std::string_view line) {
  // The copy ends in a NUL, which a string_view need not, and it lives until Show returns, so
  // OnMessage must read wParam before ProcessMessage returns.
  const std::string text(line);
  ProcessMessage(*this, kUmArchiveError, reinterpret_cast<std::uintptr_t>(text.c_str()), 0);
}

std::intptr_t ArchiveErrorDialog::OnMessage(std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t) {
  if (message != kUmArchiveError) return 0;
  reason_->setText(
      QString::fromStdString(common::Cp1251ToUtf8(reinterpret_cast<const char*>(wParam))));
  ShowInFront(*this);
  return 0;
}

void ArchiveErrorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  visible_ = true;
}

void ArchiveErrorDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A spontaneous hide comes from the window system, such as minimising, so the dialog still
  // counts as open; only hide() calls, such as the close button's, clear visible_.
  if (!event->spontaneous()) visible_ = false;
}

}  // namespace dialvane::ui
