// The settings dialog and the address dialog on Qt's offscreen platform, driven through
// their buttons as the operator would, and pictures of them and of the main window.
#include "tarnwick/controller/settings_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <string>

#include "common/cp1251.h"
#include "tarnwick/controller/address_dialog.h"
#include "tarnwick/controller/main_window.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;

QApplication& App() {
  static int argc = 1;
  static char name[] = "settings_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Saves a picture of `widget` under build/screenshots for a person to look at.
void Screenshot(QWidget& widget, const char* name) {
  // DV_SCREENSHOT_DIR comes from the build. mkpath creates any missing parent directories and also
  // succeeds when the directory exists.
  QDir().mkpath(DV_SCREENSHOT_DIR);
  const QString path = QString(DV_SCREENSHOT_DIR) + "/" + name + ".png";
  // grab renders the widget into a pixmap, which is saved as PNG because of the file's extension.
  EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Runs `act` on the modal dialog named `name` once its own event loop has shown it.
void WhenModal(const char* name, std::function<void(QWidget&)> act) {
  // The timer is parented to the application so it lives on after this function returns. The
  // action has to be set up before the click, because the click blocks inside the dialog's own
  // event loop until the dialog closes.
  auto* timer = new QTimer(&App());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, name, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Polls every 5 ms until the active modal widget is the named one and visible, so the action
    // never runs on a dialog not yet shown.
    if (modal == nullptr || modal->objectName() != name || !modal->isVisible()) return;
    timer->stop();
    // deleteLater is used rather than delete, since this runs inside the timer's own timeout
    // signal; stopping first makes the action run once.
    timer->deleteLater();
    act(*modal);
  });
  timer->start();
}

template <typename T>
T& Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (child == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *child;
}

QString Utf8(const char* text) {
  return QString::fromUtf8(text);
}

SettingsForm Shown() {
  // Every field differs from its default, so comparing Edited() with Shown() checks each field's
  // round trip. The agent name is in Windows-1251, as the file holds it.
  SettingsForm form;
  form.servers = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  form.ssl = true;
  form.user = "opc";
  form.password = "server-secret";
  form.timeout_ms = 750;
  form.use_proxy = true;
  form.proxy = "10.9.9.9";
  form.proxy_port = "8080";
  form.proxy_user = "pu";
  form.proxy_password = "proxy-secret";
  form.agent_name = common::Utf8ToCp1251("Север-1");
  return form;
}

TEST(SettingsDialog, ShowsTheFormWithItsCaptionsAndPasswordsMasked) {
  App();
  SettingsDialog dialog(Shown());
  EXPECT_EQ(dialog.objectName(), "frmSettings");
  EXPECT_EQ(dialog.windowTitle(), Utf8("Настройки"));
  EXPECT_EQ(dialog.size(), QSize(602, 397));
  // Equal minimum and maximum sizes keep the operator from resizing the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "a fixed border";

  EXPECT_EQ(Child<QGroupBox>(dialog, "grpServer").title(), Utf8("Адреса серверов"));
  EXPECT_EQ(Child<QGroupBox>(dialog, "grpProxy").title(), Utf8("Настройки прокси"));
  EXPECT_EQ(Child<QPushButton>(dialog, "btnsAdd").text(), Utf8("Добавить"));
  EXPECT_EQ(Child<QPushButton>(dialog, "btnsDel").text(), Utf8("Удалить"));
  EXPECT_EQ(Child<QPushButton>(dialog, "btnOK").text(), Utf8("Сохранить"));
  EXPECT_EQ(Child<QPushButton>(dialog, "btnCancel").text(), Utf8("Выход"));
  EXPECT_EQ(Child<QCheckBox>(dialog, "chkSSL").text(), "SSL");
  EXPECT_EQ(Child<QCheckBox>(dialog, "chkProxy").text(), Utf8("Использовать прокси"));

  QListWidget& servers = Child<QListWidget>(dialog, "lvServers");
  ASSERT_EQ(servers.count(), 3);
  EXPECT_EQ(servers.item(1)->text(), "10.0.0.2");
  EXPECT_TRUE(Child<QCheckBox>(dialog, "chkSSL").isChecked());
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtUserOpc").text(), "opc");
  EXPECT_EQ(Child<QSpinBox>(dialog, "edtTime").value(), 750);
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtsProxy").text(), "10.9.9.9");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtProxyPort").text(), "8080");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtUser").text(), "pu");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtAgent").text(), Utf8("Север-1"));
  for (const char* secret : {"edtPwOpc", "edtPassword"}) {
    SCOPED_TRACE(secret);
    QLineEdit& edit = Child<QLineEdit>(dialog, secret);
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    // In password mode the shown text is masked, so it differs from the stored text.
    EXPECT_NE(edit.displayText(), edit.text());
  }
  // The user field is not masked.
  EXPECT_FALSE(Child<QLineEdit>(dialog, "edtUserOpc").displayText().isEmpty());

  EXPECT_EQ(dialog.Edited(), Shown()) << "untouched fields give back what was shown";
  dialog.show();
  Screenshot(dialog, "tarnwick-settings-dialog");
}

TEST(SettingsDialog, EditedFieldsComeBackAsTheFileHoldsThem) {
  App();
  SettingsDialog dialog(Shown());
  Child<QCheckBox>(dialog, "chkSSL").setChecked(false);
  Child<QLineEdit>(dialog, "edtPwOpc").setText("new-secret");
  Child<QSpinBox>(dialog, "edtTime").setValue(2000);
  Child<QCheckBox>(dialog, "chkProxy").setChecked(false);
  Child<QLineEdit>(dialog, "edtsProxy").setText("10.1");
  Child<QLineEdit>(dialog, "edtProxyPort").setText("");
  Child<QLineEdit>(dialog, "edtAgent").setText(Utf8("Юг"));

  const SettingsForm edited = dialog.Edited();
  EXPECT_FALSE(edited.ssl);
  EXPECT_EQ(edited.password, "new-secret");
  EXPECT_EQ(edited.timeout_ms, 2000);
  EXPECT_FALSE(edited.use_proxy);
  // Missing parts of the address come back as 0.
  EXPECT_EQ(edited.proxy, "10.1.0.0") << "the address control's dotted text";
  EXPECT_EQ(edited.proxy_port, "") << "saved as 80 (ProxyPortOf)";
  EXPECT_EQ(edited.agent_name, "\xDE\xE3") << "Windows-1251, as the file holds it";
}

TEST(SettingsDialog, FieldsHoldOnlyWhatTheirKeysCanTake) {
  App();
  SettingsDialog dialog(SettingsForm{});
  QLineEdit& name = Child<QLineEdit>(dialog, "edtAgent");
  EXPECT_EQ(name.maxLength(), 32);
  QLineEdit& port = Child<QLineEdit>(dialog, "edtProxyPort");
  // validate needs a cursor position it can take by reference; its value does not matter here.
  int at = 0;
  QString text = "80a";
  EXPECT_EQ(port.validator()->validate(text, at), QValidator::Invalid);
  text = "8080";
  EXPECT_EQ(port.validator()->validate(text, at), QValidator::Acceptable);
  QLineEdit& proxy = Child<QLineEdit>(dialog, "edtsProxy");
  // Rejected: a part over 255, a fifth part, and letters.
  for (const char* bad : {"256.0.0.1", "1.2.3.4.5", "a.b.c.d"}) {
    text = bad;
    EXPECT_EQ(proxy.validator()->validate(text, at), QValidator::Invalid) << bad;
  }

  // A longer name written into the file by hand is not cut by opening the dialog.
  SettingsForm long_name;
  long_name.agent_name = std::string(40, 'n');
  SettingsDialog kept(long_name);
  // Edited() gives back all 40 characters unchanged, although the field's limit is 32.
  EXPECT_EQ(kept.Edited().agent_name, long_name.agent_name);
}

TEST(SettingsDialog, AddAsksForAnAddressAndDeleteTakesTheSelectedOnes) {
  App();
  SettingsDialog dialog(Shown());
  QListWidget& servers = Child<QListWidget>(dialog, "lvServers");

  bool looked = false;
  // Set up before the click, which does not return until the address dialog closes.
  WhenModal("frmIpAdd", [&](QWidget& ip) {
    looked = true;
    EXPECT_EQ(ip.windowTitle(), "IP");
    EXPECT_EQ(ip.size(), QSize(280, 150));
    // The address dialog opens at 0.0.0.0.
    EXPECT_EQ(Child<QLineEdit>(ip, "phpdrsIp").text(), "0.0.0.0");
    EXPECT_EQ(Child<QPushButton>(ip, "btnOK").text(), "OK");
    EXPECT_EQ(Child<QPushButton>(ip, "btnCancel").text(), Utf8("Выход"));
    Child<QLineEdit>(ip, "phpdrsIp").setText("172.16.0.9");
    Screenshot(ip, "tarnwick-address-dialog");
    Child<QPushButton>(ip, "btnOK").click();
  });
  Child<QPushButton>(dialog, "btnsAdd").click();
  EXPECT_TRUE(looked);
  // This time the address is typed and then discarded by "Выход".
  WhenModal("frmIpAdd", [&](QWidget& ip) {
    Child<QLineEdit>(ip, "phpdrsIp").setText("172.16.0.10");
    Child<QPushButton>(ip, "btnCancel").click();
  });
  Child<QPushButton>(dialog, "btnsAdd").click();
  EXPECT_THAT(dialog.Edited().servers,
              ElementsAre("10.0.0.1", "10.0.0.2", "10.0.0.3", "172.16.0.9"))
      << "added once, after the others; \"Выход\" adds nothing";

  servers.clearSelection();
  Child<QPushButton>(dialog, "btnsDel").click();
  EXPECT_EQ(servers.count(), 4) << "nothing selected, nothing deleted";
  servers.item(0)->setSelected(true);
  servers.item(2)->setSelected(true);
  Child<QPushButton>(dialog, "btnsDel").click();
  EXPECT_THAT(dialog.Edited().servers, ElementsAre("10.0.0.2", "172.16.0.9"));
}

TEST(SettingsDialog, TheMainWindowOpensItFromItsSetupButton) {
  App();
  MainWindow window;
  window.SetCaption("Вельмора Монитор (Тарнвик) v2.0.0.0");
  window.AppendLine(common::Utf8ToCp1251("12:00:01 старт"));
  window.AppendLine("12:00:02 Server 10.0.0.1 started ");
  window.AppendLine(
      common::Utf8ToCp1251("12:00:03 Сервер 10.0.0.2 не отвечает SSL ? , Port ?, IP ?"));
  // These lines only fill the window for the picture.
  window.AppendLine("12:00:03 Port=80 , ssl=OFF , user= opc , pw= ***");
  window.ShowWindow();
  Screenshot(window, "tarnwick-main-window");

  QToolButton& setup = Child<QToolButton>(window, "btnSetup");
  EXPECT_TRUE(setup.isEnabled());
  EXPECT_EQ(setup.toolTip(), Utf8("Настройки"));
  int clicks = 0;
  // Clicking the enabled setup button calls the OnSetup callback once.
  window.OnSetup([&] { ++clicks; });
  setup.click();
  EXPECT_EQ(clicks, 1);

  // The view's side of the edit cycle: "Сохранить" gives the fields, "Выход" nothing.
  WhenModal("frmSettings", [](QWidget& settings) {
    Child<QLineEdit>(settings, "edtAgent").setText("south");
    Child<QPushButton>(settings, "btnOK").click();
  });
  // EditSettings runs the dialog modally and returns its fields when "Сохранить" is pressed.
  const std::optional<SettingsForm> saved = window.EditSettings(Shown());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->agent_name, "south");
  EXPECT_EQ(saved->servers, Shown().servers);
  WhenModal("frmSettings", [](QWidget& settings) {
    Child<QLineEdit>(settings, "edtAgent").setText("west");
    Child<QPushButton>(settings, "btnCancel").click();
  });
  // "Выход" gives nothing back, even after the agent field was changed.
  EXPECT_EQ(window.EditSettings(Shown()), std::nullopt);
  // AllowClose comes first, since otherwise close() only hides the window.
  window.AllowClose();
  window.close();
}

}  // namespace
}  // namespace tarnwick
