/*
 * Builds the modal settings dialog from a SettingsForm and reads the operator's edits back out of
 * it. The form's strings are stored in Windows-1251; FromFile converts them to UTF-8 for the
 * widgets, and ToFile converts them back in Edited. The left column holds the proxy group, with
 * the agent's name under it. The right column holds the server list with its add and delete
 * buttons, SSL, the server's user and password, and the timeout. "Сохранить" accepts the dialog
 * and "Выход" rejects it. The caller reads Edited only after an accepted exec, and Edited builds a
 * new form from what the widgets hold at that moment.
 */
#include "tarnwick/controller/settings_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "common/cp1251.h"
#include "tarnwick/controller/address_dialog.h"

namespace tarnwick {
namespace {

// The agent's name goes into the rows' ORG and the messages' name field.
constexpr int kAgentNameLength = 32;

QString FromFile(const std::string& cp1251) {
  return QString::fromStdString(common::Cp1251ToUtf8(cp1251));
}

std::string ToFile(const QString& text) {
  return common::Utf8ToCp1251(text.toStdString());
}

// Every line edit is built here: it starts with the stored value converted to UTF-8 and carries
// the object name it is found by.
QLineEdit* Edit(QWidget* parent, const char* name, const std::string& value, bool secret) {
  auto* edit = new QLineEdit(FromFile(value), parent);
  edit->setObjectName(name);
  // Passwords are never shown.
  if (secret) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  // With autoDefault off, a focused button does not become the dialog's default, so Enter in a
  // field presses neither "Сохранить" nor "Выход".
  button->setAutoDefault(false);
  return button;
}

}  // namespace

SettingsDialog::SettingsDialog(const SettingsForm& form, QWidget* parent) : QDialog(parent) {
  setObjectName("frmSettings");
  setWindowTitle(QString::fromUtf8("Настройки"));
  // The size is fixed before centring, so rect() already has its final size when the offset is
  // computed.
  setFixedSize(602, 397);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  // Left: the proxy, and the agent's name under it.
  auto* proxy_group = new QGroupBox(QString::fromUtf8("Настройки прокси"), this);
  proxy_group->setObjectName("grpProxy");
  use_proxy_ = new QCheckBox(QString::fromUtf8("Использовать прокси"), proxy_group);
  use_proxy_->setObjectName("chkProxy");
  use_proxy_->setChecked(form.use_proxy);
  proxy_ = new AddressEdit(proxy_group);
  proxy_->setObjectName("edtsProxy");
  proxy_->setText(FromFile(form.proxy));
  // The port is kept as text. The validator allows a blank field and up to five digits, so a value
  // such as 99999 can still be typed.
  proxy_port_ = Edit(proxy_group, "edtProxyPort", form.proxy_port, false);
  // Digits only; a field left blank is saved as port 80.
  proxy_port_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(R"(\d{0,5})"), proxy_port_));
  proxy_user_ = Edit(proxy_group, "edtUser", form.proxy_user, false);
  proxy_password_ = Edit(proxy_group, "edtPassword", form.proxy_password, true);
  auto* proxy_fields = new QFormLayout;
  proxy_fields->addRow(QString::fromUtf8("Адрес"), proxy_);
  proxy_fields->addRow(QString::fromUtf8("Порт"), proxy_port_);
  proxy_fields->addRow(QString::fromUtf8("Пользователь"), proxy_user_);
  proxy_fields->addRow(QString::fromUtf8("Пароль"), proxy_password_);
  auto* proxy_layout = new QVBoxLayout(proxy_group);
  proxy_layout->addWidget(use_proxy_);
  proxy_layout->addLayout(proxy_fields);
  proxy_layout->addStretch();

  agent_name_ = Edit(this, "edtAgent", form.agent_name, false);
  // A longer name from a hand-edited file is kept whole; a typed one is held to the limit.
  agent_name_->setMaxLength(std::max<int>(kAgentNameLength, agent_name_->text().size()));
  auto* agent_fields = new QFormLayout;
  agent_fields->addRow(QString::fromUtf8("Имя агента"), agent_name_);

  auto* left = new QVBoxLayout;
  left->addWidget(proxy_group, 1);
  left->addLayout(agent_fields);

  // Right: the servers.
  auto* server_group = new QGroupBox(QString::fromUtf8("Адреса серверов"), this);
  server_group->setObjectName("grpServer");
  servers_ = new QListWidget(server_group);
  servers_->setObjectName("lvServers");
  // Top-to-bottom flow with wrapping lays out a long server list in further columns.
  servers_->setViewMode(QListView::ListMode);
  servers_->setFlow(QListView::TopToBottom);
  servers_->setWrapping(true);
  // Extended selection lets DeleteServers remove several addresses at once.
  servers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const std::string& server : form.servers)
    servers_->addItem(FromFile(server));
  auto* add = Button(server_group, "btnsAdd", "Добавить");
  auto* del = Button(server_group, "btnsDel", "Удалить");
  auto* list_buttons = new QHBoxLayout;
  list_buttons->addWidget(add);
  list_buttons->addWidget(del);
  list_buttons->addStretch();
  ssl_ = new QCheckBox("SSL", server_group);
  ssl_->setObjectName("chkSSL");
  ssl_->setChecked(form.ssl);
  user_ = Edit(server_group, "edtUserOpc", form.user, false);
  password_ = Edit(server_group, "edtPwOpc", form.password, true);
  timeout_ = new QSpinBox(server_group);
  timeout_->setObjectName("edtTime");
  // Any non-negative millisecond count is accepted, with no upper bound below INT_MAX.
  timeout_->setRange(0, std::numeric_limits<int>::max());
  timeout_->setSingleStep(1);
  timeout_->setValue(form.timeout_ms);
  auto* server_fields = new QFormLayout;
  server_fields->addRow(QString::fromUtf8("Пользователь"), user_);
  server_fields->addRow(QString::fromUtf8("Пароль"), password_);
  server_fields->addRow("TimeOut (ms)", timeout_);
  auto* server_layout = new QVBoxLayout(server_group);
  server_layout->addWidget(servers_, 1);
  server_layout->addLayout(list_buttons);
  server_layout->addWidget(ssl_);
  server_layout->addLayout(server_fields);

  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addWidget(server_group, 1);

  auto* save = Button(this, "btnOK", "Сохранить");
  auto* cancel = Button(this, "btnCancel", "Выход");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addLayout(buttons);

  connect(add, &QPushButton::clicked, this, [this] { AddServer(); });
  connect(del, &QPushButton::clicked, this, [this] { DeleteServers(); });
  connect(save, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SettingsDialog::AddServer() {
  AddressDialog dialog(this);
  // The address comes from AddressDialog and is appended as given, with no check against the
  // addresses already in the list.
  if (dialog.exec() == QDialog::Accepted) servers_->addItem(dialog.Address());
}

void SettingsDialog::DeleteServers() {
  // selectedItems returns a copy of the list, so deleting each item, which also removes it from
  // the widget, does not disturb the loop.
  for (QListWidgetItem* item : servers_->selectedItems())
    delete item;
}

SettingsForm SettingsDialog::Edited() const {
  SettingsForm form;
  // The server list is rebuilt from the widget in its shown order, so no default entry of a new
  // SettingsForm survives.
  form.servers.clear();
  for (int i = 0; i < servers_->count(); ++i)
    form.servers.push_back(ToFile(servers_->item(i)->text()));
  form.ssl = ssl_->isChecked();
  form.user = ToFile(user_->text());
  form.password = ToFile(password_->text());
  form.timeout_ms = timeout_->value();
  form.use_proxy = use_proxy_->isChecked();
  // The proxy is read through AddressEdit's Address(), not its raw text.
  form.proxy = ToFile(proxy_->Address());
  form.proxy_port = ToFile(proxy_port_->text());
  form.proxy_user = ToFile(proxy_user_->text());
  form.proxy_password = ToFile(proxy_password_->text());
  form.agent_name = ToFile(agent_name_->text());
  return form;
}

}  // namespace tarnwick
