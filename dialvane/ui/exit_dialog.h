#pragma once
// ExitDialog: the window that stands while the program ends on the operator's word.
// While it is shown the local exit event is set, and the port thread stops at its next
// wait; "Отменить завершение" hides it again and resets the event, so a job still
// running keeps the program alive.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "dialvane/sync/event.h"

namespace dialvane::ui {

class ExitDialog final : public QDialog {
 public:
  // A window of its own, so that hiding the main window never hides it. Cancel takes
  // back the exit and, when a stop signal asked for it, the stop of the running jobs
  // (`stop_jobs`): the driver goes on working as before.
  ExitDialog(CEvent& local_exit, CEvent& stop_jobs);

  QPushButton& cancel_button() { return *cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape cancels nothing: only the button does.
  void reject() override {}

 private:
  CEvent& local_exit_;
  CEvent& stop_jobs_;
  QLabel* first_line_;
  QLabel* second_line_;
  QPushButton* cancel_;
};

}  // namespace dialvane::ui
