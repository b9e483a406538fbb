#pragma once
// The settings dialog: the server addresses with the servers' credentials and the
// time-out on the right, the proxy and the agent's name on the left, "Сохранить" and
// "Выход" below. Passwords are shown masked. It only shows and edits: the main form
// reads the file before and writes it after.

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include "tarnwick/controller/address_edit.h"
#include "tarnwick/controller/settings_form.h"

namespace tarnwick {

class SettingsDialog : public QDialog {
 public:
  // Shows `form` (Windows-1251 texts).
  explicit SettingsDialog(const SettingsForm& form, QWidget* parent = nullptr);

  // The fields as they stand now (Windows-1251 texts).
  SettingsForm Edited() const;

 private:
  // "Добавить": asks for an address and appends it to the list.
  void AddServer();
  // "Удалить": removes the selected addresses.
  void DeleteServers();

  QListWidget* servers_ = nullptr;
  QCheckBox* ssl_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QSpinBox* timeout_ = nullptr;
  QCheckBox* use_proxy_ = nullptr;
  AddressEdit* proxy_ = nullptr;
  QLineEdit* proxy_port_ = nullptr;
  QLineEdit* proxy_user_ = nullptr;
  QLineEdit* proxy_password_ = nullptr;
  QLineEdit* agent_name_ = nullptr;
};

}  // namespace tarnwick
