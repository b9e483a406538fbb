#pragma once
// ArchiveErrorDialog: the red window that tells the operator the history file could
// not be written and archiving has stopped. The history writer shows it (from its own
// thread) with the reason and the file's name, and tries the archive again at the
// first record after the operator has closed it.

#include <atomic>
#include <string_view>

#include <QDialog>
#include <QLabel>

#include "dialvane/core/history_writer.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class ArchiveErrorDialog final : public QDialog, public Window, public ArchiveErrorWindow {
 public:
  explicit ArchiveErrorDialog(UiThread& ui);

  // ArchiveErrorWindow, for the history writer's thread.
  void Show(std::string_view line) override;
  bool Visible() override { return visible_; }

  QLabel& reason() { return *reason_; }

 protected:
  std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* reason_;
  std::atomic<bool> visible_{false};
};

}  // namespace dialvane::ui
