#include "dialvane/ui/boxes.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <QMessageBox>

#include "common/cp1251.h"
#include "common/fatal.h"
#include "dialvane/driver/message_box.h"
#include "dialvane/driver/product.h"

namespace dialvane::ui {
namespace {

std::atomic<QtUiThread*> box_thread{nullptr};

// How long a failing worker waits for the UI thread to show its box. A UI thread that
// does not come (it may be the one that hangs) does not keep the process alive.
constexpr std::chrono::seconds kBoxWait{10};

void ShowBox(const char* text) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProductName),
                  QString::fromStdString(common::Cp1251ToUtf8(text)), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void ShowFatalBox(const char* text) {
  WriteBoxToStandardError(text);
  QtUiThread* ui = box_thread.load();
  if (ui == nullptr) return;
  if (ui->IsCurrent()) {
    ShowBox(text);
    return;
  }
  const std::string copy(text);
  if (!ui->Post([copy] {
        ShowBox(copy.c_str());
        std::_Exit(1);
      })) {
    return;
  }
  std::this_thread::sleep_for(kBoxWait);
}

void ShowNoticeBox(const char* text) {
  WriteBoxToStandardError(text);
  QtUiThread* ui = box_thread.load();
  // Only the UI thread shows boxes; the program's notices all come from it.
  if (ui != nullptr && ui->IsCurrent()) ShowBox(text);
}

}  // namespace

void InstallBoxes(QtUiThread& ui) {
  box_thread.store(&ui);
  common::InstallFatalScreen(ShowFatalBox);
  InstallMessageBoxScreen(ShowNoticeBox);
}

}  // namespace dialvane::ui
