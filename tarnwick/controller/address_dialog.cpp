#include "tarnwick/controller/address_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

AddressDialog::AddressDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmIpAdd");
  setWindowTitle("IP");
  setFixedSize(280, 150);
  // This relies on the fixed size set above, because rect() must have its final size before the
  // window is centred on the primary screen's available area. With no primary screen, the dialog
  // is not moved.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  address_ = new AddressEdit(this);
  address_->setObjectName("phpdrsIp");
  address_->setText("0.0.0.0");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("Выход"), this);
  cancel->setObjectName("btnCancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(address_);
  layout->addStretch();
  layout->addLayout(buttons);
}

}  // namespace tarnwick
