#pragma once
// LoadDialog: the file dialog of File, Load, with a row of its own under it: the
// subscriber's number and "Загрузить", which hands the main window one "Load to"
// command for the chosen file. The dialog's own OK button ("- - -") never closes it;
// Cancel and the close box do. While the load runs the button stays pressed and
// disabled; the main window stays usable meanwhile.

#include <functional>
#include <string>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace dialvane::ui {

class LoadDialog final : public QFileDialog {
 public:
  struct Owner {
    std::function<void(std::string command)> post_load;  // posts a "Load to" command
    std::function<bool()> loading;                        // whether a load runs
  };

  // Opens on `file` (when not empty) and shows `number`.
  LoadDialog(QWidget* owner, Owner callbacks, const QString& file, const QString& number);

  // The remembered number and file, for the next opening.
  QString number() const { return number_->text(); }
  QString file() const { return file_; }

  QLineEdit& number_edit() { return *number_; }
  QPushButton& load_button() { return *load_; }
  QLineEdit& name_box() { return *name_box_; }

  // "Загрузить".
  void Load();
  // The dialog's own OK button ("- - -"): chooses nothing; a folder typed in the name
  // box is opened.
  void accept() override;

 private:
  void Warn(const char* text);
  void FollowLoading();

  Owner owner_;
  QLineEdit* name_box_;
  QLineEdit* number_;
  QPushButton* load_;
  QTimer follow_;
  QString file_;
};

}  // namespace dialvane::ui
