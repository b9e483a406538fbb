#pragma once
// The small dialog that asks for one server address: a dotted IPv4 field, "OK" and
// "Выход".

#include <QDialog>
#include <QPushButton>
#include <QString>

#include "tarnwick/controller/address_edit.h"

namespace tarnwick {

class AddressDialog : public QDialog {
 public:
  explicit AddressDialog(QWidget* parent = nullptr);

  // The address as the field gives it ("0.0.0.0" untouched).
  QString Address() const { return address_->Address(); }

 private:
  AddressEdit* address_ = nullptr;
};

}  // namespace tarnwick
