#pragma once
// AboutDialog: the program's name and version beside its picture. Its button and its
// close box hide it.

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace dialvane::ui {

// The version line the About box opens with.
inline constexpr const char* kVersionLine = "  Dialvane  Program,  version  11.6g";

class AboutDialog final : public QDialog {
 public:
  explicit AboutDialog(QWidget* owner);

  QLabel& text() { return *text_; }

 private:
  QLabel* text_;
  QLabel* picture_;
  QPushButton* close_;
};

}  // namespace dialvane::ui
