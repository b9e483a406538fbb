#pragma once
// The dotted IPv4 address field of the settings dialogs: up to four numbers from 0 to 255
// between dots can be typed, and its address is the dotted text with the missing
// numbers as 0 (DottedAddress).

#include <QLineEdit>
#include <QString>

namespace tarnwick {

class AddressEdit : public QLineEdit {
 public:
  explicit AddressEdit(QWidget* parent = nullptr);

  // The dotted address; a value given by setText that is no address (a host name from a
  // hand-edited file) comes back unchanged until the operator edits it.
  QString Address() const;
};

}  // namespace tarnwick
