#include "tarnwick/controller/address_edit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "tarnwick/controller/settings_form.h"

namespace tarnwick {

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent) {
  static const QRegularExpression kDotted(
      R"(((25[0-5]|2[0-4]\d|1\d\d|\d{1,2})?\.){0,3}(25[0-5]|2[0-4]\d|1\d\d|\d{1,2})?)");
  setValidator(new QRegularExpressionValidator(kDotted, this));
  setPlaceholderText("0.0.0.0");
}

QString AddressEdit::Address() const {
  // Dotted addresses are ASCII; anything else went through setText and is kept.
  return QString::fromStdString(DottedAddress(text().toStdString()));
}

}  // namespace tarnwick
