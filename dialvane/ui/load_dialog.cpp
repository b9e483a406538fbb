/*
 * Extends the non-native Qt file dialog with a row holding the subscriber's number and a load
 * button. Pressing the button checks the file name and the number, resolves the name against the
 * dialog's current folder, and passes the command built by LoadCommand to the owner's post_load
 * callback. The pressed look of the button follows the owner's loading callback: FollowLoading
 * runs once at construction, again after each post, and then every 500 ms while a load runs. The
 * file and number it keeps let the owner reopen it with the same values.
 */
#include "dialvane/ui/load_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "common/cp1251.h"
#include "dialvane/driver/product.h"
#include "dialvane/ui/load_command.h"

namespace dialvane::ui {

LoadDialog::LoadDialog(QWidget* owner, Owner callbacks, const QString& file, const QString& number)
    : QFileDialog(owner), owner_(std::move(callbacks)) {
  setObjectName("loadDialog");
  // The dialog is deleted when it closes, so the owner must read file() and number() before that
  // happens, for instance on finished.
  setAttribute(Qt::WA_DeleteOnClose);
  // Only the Qt-built dialog has the "fileNameEdit" child and the grid layout that the extra row
  // is added to.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setWindowTitle("Dialvane  (  Loading  Dialog  ) .");
  setNameFilters({"Device program files ( *.hex ) (*.hex)", "All files ( *.* ) (*)"});
  setFileMode(QFileDialog::AnyFile);
  setLabelText(QFileDialog::Accept, "- - -");
  setModal(false);
  if (!file.isEmpty()) selectFile(file);

  // This stays null if no such child exists; Load and accept check for that, but name_box()
  // dereferences it without a check.
  name_box_ = findChild<QLineEdit*>("fileNameEdit");
  auto* row = new QWidget(this);
  row->setObjectName("loadRow");
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QString::fromUtf8("Номер:     +"), row);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  number_ = new QLineEdit(number, row);
  number_->setObjectName("loadNumber");
  // Any run of digits passes, the empty text included; the eleven-digit rule is applied only when
  // the button is pressed.
  number_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), number_));
  load_ = new QPushButton(QString::fromUtf8("Загрузить"), row);
  load_->setObjectName("loadButton");
  row_layout->addWidget(label);
  row_layout->addWidget(number_, 1);
  row_layout->addWidget(load_);
  // The row goes below the grid's last row and spans every column; if the layout is not a grid,
  // the row stays outside any layout.
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(row, grid->rowCount(), 0, 1, grid->columnCount());

  connect(load_, &QPushButton::clicked, this, [this] { Load(); });
  follow_.setInterval(500);
  connect(&follow_, &QTimer::timeout, this, [this] { FollowLoading(); });
  // Run at construction so that a load still running from an earlier opening shows the button
  // pressed and disabled at once.
  FollowLoading();
}

void LoadDialog::accept() {
  // "- - -" and a double click choose nothing; a folder typed in the name box is opened.
  const QString typed = name_box_ != nullptr ? name_box_->text() : QString();
  if (!typed.isEmpty() && QFileInfo(directory().absoluteFilePath(typed)).isDir())
    QFileDialog::accept();
}

void LoadDialog::Warn(const char* text) {
  QMessageBox::warning(this, QString::fromUtf8(kProductName), QString::fromUtf8(text));
}

void LoadDialog::Load() {
  const QString name = name_box_ != nullptr ? name_box_->text().trimmed() : QString();
  if (name.isEmpty()) {
    Warn("Вы забыли ввести имя файла!");
    return;
  }
  const std::string number_text = number_->text().toStdString();
  // The empty case is checked before parsing so that it gets its own warning instead of the
  // "incorrect number" one.
  if (number_->text().isEmpty()) {
    Warn("Вы забыли ввести номер абонента!");
    return;
  }
  const std::optional<std::uint64_t> number = ParseSubscriberNumber(number_text);
  if (!number) {
    Warn("Вы ввели некорректный номер абонента!\n(  Номер  должен  состоять  из 11 цифр  )");
    return;
  }
  // A relative name is joined to the shown folder and cleaned, so "../x.hex" typed in "C:/a/b"
  // becomes "C:/a/x.hex".
  file_ = QDir::cleanPath(directory().absoluteFilePath(name));
  if (owner_.post_load) owner_.post_load(LoadCommand(*number, file_.toStdString()));
  // The owner's PostLoad sets its loading flag before this runs, so the button is pressed at once
  // and the timer starts polling.
  FollowLoading();
}

void LoadDialog::FollowLoading() {
  const bool loading = owner_.loading && owner_.loading();
  // The button's pressed state records what has already been shown, so each branch runs only when
  // loading changes, and the timer runs only while the button is down.
  if (loading && !load_->isDown()) {
    load_->setEnabled(false);
    load_->setDown(true);
    follow_.start();
  } else if (!loading && load_->isDown()) {
    load_->setDown(false);
    load_->setEnabled(true);
    follow_.stop();
  }
}

}  // namespace dialvane::ui
