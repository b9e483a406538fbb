/*
 * Builds the agent's Qt main window and implements MainWindowView over its widgets. The window has
 * a fixed tool bar with the settings, start, reload and log buttons, two flat segment gauges and a
 * heartbeat label pushed to the right, and a read-only, unwrapped memo as the central widget. The
 * buttons only forward their clicks to the handlers the form sets with OnStart, OnReload and
 * OnSetup. Memo lines arrive in Windows-1251 and are converted to UTF-8, while the caption, the
 * hints and the heartbeat are taken as UTF-8. A close request hides the window until AllowClose
 * has been called.
 */
#include "tarnwick/controller/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QWidget>

#include "common/cp1251.h"
#include "tarnwick/controller/settings_dialog.h"

namespace tarnwick {

MainWindow::MainWindow() {
  setObjectName("frmOPCTarnwickMain");
  resize(583, 408);
  // Centres the 583x408 window on the primary screen's available area; with no screen it keeps
  // Qt's default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  auto* bar = addToolBar("tools");
  bar->setMovable(false);
  // Each tool button is built the same way: a style icon, a UTF-8 hint, and checkability, which
  // only start and log have.
  const auto button = [&](ToolImage image, const char* hint, bool checkable) {
    auto* b = new QToolButton(bar);
    b->setIcon(Image(image));
    b->setToolTip(QString::fromUtf8(hint));
    b->setCheckable(checkable);
    bar->addWidget(b);
    return b;
  };
  setup_ = button(ToolImage::kSettings, "Настройки", false);
  setup_->setObjectName("btnSetup");
  start_ = button(ToolImage::kStart, "Старт", true);
  start_->setObjectName("btnStart");
  bar->addSeparator();
  reload_ = button(ToolImage::kReload, "Обновить все", false);
  reload_->setObjectName("btnReloadInfo");
  // The log button has no hint; only its checked state matters, read back through LogButtonDown.
  log_ = button(ToolImage::kLog, "", true);
  log_->setObjectName("btnLog");

  // The expanding spacer pushes both gauges and the heartbeat label to the right end of the bar.
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  queue_gauge_ = new QLCDNumber(7, bar);
  queue_gauge_->setObjectName("ilsgmntgMess");
  queue_gauge_->setSegmentStyle(QLCDNumber::Flat);
  bar->addWidget(queue_gauge_);
  no_answer_gauge_ = new QLCDNumber(9, bar);
  no_answer_gauge_->setObjectName("ilsgmntgNoAnswer");
  no_answer_gauge_->setSegmentStyle(QLCDNumber::Flat);
  no_answer_gauge_->setStyleSheet("color: #c00000;");
  bar->addWidget(no_answer_gauge_);
  heartbeat_ = new QLabel("+", bar);
  heartbeat_->setObjectName("tsllKrest");
  heartbeat_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  heartbeat_->setMinimumWidth(16);
  bar->addWidget(heartbeat_);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("LogMemo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  setCentralWidget(memo_);

  // A handler that has not been set yet makes the click do nothing. SetStartButton blocks this
  // signal, so only the operator's toggles reach on_start_.
  connect(start_, &QToolButton::toggled, this, [this](bool down) {
    if (on_start_) on_start_(down);
  });
  connect(reload_, &QToolButton::clicked, this, [this] {
    if (on_reload_) on_reload_();
  });
  connect(setup_, &QToolButton::clicked, this, [this] {
    if (on_setup_) on_setup_();
  });
}

// Maps each ToolImage to one of the current style's standard icons; a value outside the enum gets
// an empty icon.
QIcon MainWindow::Image(ToolImage image) const {
  QStyle* s = style();
  switch (image) {
    case ToolImage::kSettings:
      return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case ToolImage::kStart:
      return s->standardIcon(QStyle::SP_MediaPlay);
    case ToolImage::kRunning:
      return s->standardIcon(QStyle::SP_MediaStop);
    case ToolImage::kReload:
      return s->standardIcon(QStyle::SP_BrowserReload);
    case ToolImage::kLog:
      return s->standardIcon(QStyle::SP_FileDialogContentsView);
  }
  return {};
}

// An empty QTextDocument still holds one block, so without the isEmpty test a cleared memo would
// count one line.
int MainWindow::LineCount() const {
  return memo_->document()->isEmpty() ? 0 : memo_->document()->blockCount();
}

void MainWindow::Clear() {
  memo_->clear();
}

void MainWindow::AppendLine(const std::string& text) {
  memo_->appendPlainText(QString::fromStdString(common::Cp1251ToUtf8(text)));
}

void MainWindow::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
}

void MainWindow::SetStartButton(bool down, ToolImage image, const std::string& hint) {
  // Without the blocker, setting the checked state here would emit toggled and call the form's
  // start handler back from its own update.
  const QSignalBlocker quiet(start_);
  start_->setChecked(down);
  start_->setIcon(Image(image));
  start_->setToolTip(QString::fromStdString(hint));
}

bool MainWindow::LogButtonDown() const {
  return log_->isChecked();
}

void MainWindow::SetQueueGauge(size_t value) {
  // The gauges display an int, so a size_t above INT_MAX does not keep its value.
  queue_gauge_->display(static_cast<int>(value));
}

void MainWindow::SetNoAnswerGauge(size_t value) {
  no_answer_gauge_->display(static_cast<int>(value));
}

std::string MainWindow::Heartbeat() const {
  return heartbeat_->text().toStdString();
}

void MainWindow::SetHeartbeat(const std::string& text) {
  heartbeat_->setText(QString::fromStdString(text));
}

void MainWindow::HideWindow() {
  hide();
}

void MainWindow::ShowWindow() {
  // showNormal also restores a minimized window; raise and activateWindow then bring it in front
  // of other windows.
  showNormal();
  raise();
  activateWindow();
}

std::optional<SettingsForm> MainWindow::EditSettings(const SettingsForm& shown) {
  SettingsDialog dialog(shown, this);
  // Runs the dialog modally; "Выход", or closing the dialog, returns nothing and the shown form is
  // dropped.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Edited();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // After AllowClose the close goes through; before it the event is refused.
  if (closing_) {
    event->accept();
    return;
  }
  // Only the monitor ends the agent: the operator's close just hides the window.
  event->ignore();
  hide();
}

}  // namespace tarnwick
