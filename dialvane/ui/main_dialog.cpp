/*
 * Builds the main window and turns its menus and command line into posts on the command queue,
 * each tagged so that the port thread's reply finds its way back through OnMessage. A typed
 * command, a port choice or a load locks the relevant controls or sets loading_ until the matching
 * reply arrives, and each reply frees the posted text. The load window is created on demand and
 * deleted when it closes; its last file and number are kept here for the next opening. Exit
 * requests go to the monitor when one is linked and to the exit window otherwise.
 */
#include "dialvane/ui/main_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "common/cp1251.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/serial/port_list.h"
#include "dialvane/ui/dialog_units.h"
#include "monitorlink/frame.h"

namespace dialvane::ui {
namespace {

constexpr Colour kGreen = 0x00FF00;
constexpr Colour kBlack = 0x000000;
constexpr Colour kScrollBarGrey = 0xC8D0D4;
// Port selections come back through their own message, kUmPortSelected, so this tag is not
// examined.
constexpr std::uint16_t kPortSelectionTag = 0;


}  // namespace

MainDialog::MainDialog(UiThread& ui, DriverState& state, const PortConfig& config,
                       LowLevelWindow& low_level, ExitDialog& exit_dialog,
                       PresentPorts present_ports)
    : Window(*this, ui),
      state_(state),
      config_(config),
      low_level_(low_level),
      exit_dialog_(exit_dialog),
      present_ports_(present_ports ? std::move(present_ports)
                                   : PresentPorts([] { return PresentDefaultPorts(); })),
      link_(*this, state),
      about_(this) {
  setObjectName("mainWindow");
  setWindowTitle("Dialvane  (  High Level Console  ) .");
  setFont(DialogFont());
  const DialogUnits units(font());

  auto* client = new QWidget(this);
  client->setObjectName("client");
  setCentralWidget(client);
  console_ = new ConsoleView(client, ui);
  scroll_bar_ = new QScrollBar(Qt::Horizontal, client);
  command_line_ = new CommandLine(client);
  console_->setObjectName("console");
  scroll_bar_->setObjectName("consoleScrollBar");
  command_line_->setObjectName("commandLine");
  BuildMenus();

  // The client area is laid out in dialog units; the menu bar comes on top of it.
  client->resize(units.X(282), units.Y(185));
  resize(client->width(), client->height() + menuBar()->sizeHint().height());
  console_->setGeometry(units.ToPixels(1, 0, 280, 165));
  scroll_bar_->setGeometry(units.ToPixels(0, 165, 281, 8));
  command_line_->setGeometry(units.ToPixels(0, 173, 282, 12));

  SetColours(*scroll_bar_, kBlack, kScrollBarGrey);
  SetLinks(*scroll_bar_, false, true, true, true);
  SetLinks(*console_, false, true, false, true);
  SetLinks(*command_line_, false, true, true, true);

  console_->AttachScrollBar(*scroll_bar_);
  console_->SetMargins(2, 8);
  console_->SetConsoleFont(ConsoleFont());
  SetColours(*console_, kGreen, kBlack);
  command_line_->setFont(MakeFont(CommandLineFont()));

  // The operator finds one command in the history from the start.
  command_line_->setText(kSampleCommand);
  command_line_->TakeText();
  command_line_->Clear();
  command_line_->OnReturn([this] { PostTypedCommand(); });

  // The window is centred on the primary screen's available area; without a primary screen it
  // stays where it is.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // File, Exit in the low-level window behaves as File, Exit here, with wparam 1.
  low_level_.set_owner(this, [this] { RequestExit(1); });
}

MainDialog::~MainDialog() {
  // The children go after the members: nothing of theirs may call back into this one.
  QObject::disconnect(nullptr, nullptr, this, nullptr);
}

void MainDialog::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* load = file->addAction("&Load");
  load->setObjectName("fileLoad");
  connect(load, &QAction::triggered, this, [this] { OpenLoadDialog(); });
  file->addSeparator();
  QAction* exit = file->addAction("&Exit");
  exit->setObjectName("fileExit");
  connect(exit, &QAction::triggered, this, [this] { RequestExit(1); });

  port_menu_ = menuBar()->addMenu("&Port");
  port_menu_->setObjectName("portMenu");
  // The list is rebuilt each time the menu opens, so it shows the devices present at that moment.
  connect(port_menu_, &QMenu::aboutToShow, this, [this] { RebuildPortList(); });

  QMenu* window = menuBar()->addMenu("&Window");
  QAction* low_level = window->addAction("Low Level &Console");
  low_level->setObjectName("windowLowLevel");
  connect(low_level, &QAction::triggered, this, [this] {
    // showNormal first, so a minimized low-level window is restored before it is brought to the
    // front.
    low_level_.showNormal();
    ui::ShowInFront(low_level_);
  });

  QMenu* help = menuBar()->addMenu("&Help");
  QAction* about = help->addAction("About");
  about->setObjectName("helpAbout");
  connect(about, &QAction::triggered, this, [this] { ui::ShowInFront(about_); });
}

void MainDialog::ShowInFront() {
  ui::ShowInFront(*this);
}

void MainDialog::RequestExit(std::uint32_t wparam) {
  // With a linked monitor the monitor decides whether the program ends; otherwise the exit window
  // decides.
  if (state_.link.has_monitor()) {
    link_.AskMonitorToExit(wparam);
  } else {
    exit_dialog_.show();
    exit_dialog_.raise();
  }
}

void MainDialog::PostTypedCommand() {
  const std::string text = command_line_->TakeText();
  if (text.empty()) return;
  // The line stays disabled until kUmCommandDone arrives with kCommandLineTag.
  state_.command_queue.Post(NewCommandText(text), this, kUmCommandDone, kCommandLineTag);
  command_line_->setEnabled(false);
}

void MainDialog::OpenLoadDialog() {
  // The QPointer becomes null once the self-deleting dialog is destroyed, so a new dialog is
  // created on the next File, Load.
  if (load_dialog_) return;
  LoadDialog::Owner owner;
  owner.post_load = [this](std::string command) { PostLoad(std::move(command)); };
  owner.loading = [this] { return loading_; };
  load_dialog_ = new LoadDialog(this, std::move(owner), load_file_, load_number_);
  // finished is emitted before the dialog is deleted, so its values can still be read here.
  connect(load_dialog_, &QDialog::finished, this, [this] {
    if (load_dialog_) {
      load_file_ = load_dialog_->file();
      load_number_ = load_dialog_->number();
    }
  });
  load_dialog_->show();
}

void MainDialog::PostLoad(std::string command) {
  if (load_dialog_) {
    load_file_ = load_dialog_->file();
    load_number_ = load_dialog_->number();
  }
  // loading_ stays true until the reply with kLoadCommandTag arrives; the load window polls it
  // through its loading callback, and kUmIsLoading reports it.
  loading_ = true;
  state_.command_queue.Post(NewCommandText(command), this, kUmCommandDone, kLoadCommandTag);
}

void MainDialog::OnCommandDone(char* text, std::uint16_t result, std::uint16_t tag) {
  // The text is freed for every tag before the tag decides what happens next.
  FreeCommandText(text);
  if (tag == kLoadCommandTag) {
    loading_ = false;
    return;
  }
  // Replies with tags other than the load and command-line tags change nothing apart from freeing
  // the text.
  if (tag != kCommandLineTag) return;
  command_line_->setEnabled(true);
  if (result == 0) {
    // Refused: the text stays for the operator to mend.
    command_line_->FlashRefused();
  } else {
    command_line_->Clear();
  }
}

void MainDialog::RebuildPortList() {
  port_menu_->clear();
  // The selected port is read once; the item whose number matches it is shown checked.
  const std::uint32_t selected = state_.selected_port_number;
  for (const std::uint32_t number : PortList(config_, present_ports_())) {
    // Number 3 gives the item "COM3:", which SelectPort puts after "Select Port ".
    QAction* item = port_menu_->addAction(QString("COM%1:").arg(number));
    item->setCheckable(true);
    item->setChecked(number == selected);
    connect(item, &QAction::triggered, this, [this, item] { SelectPort(item->text()); });
  }
}

void MainDialog::SelectPort(const QString& item_text) {
  // Until the port thread has carried it out, no other port can be chosen.
  port_menu_->menuAction()->setEnabled(false);
  command_line_->setEnabled(false);
  // For example, "Select Port COM3:", converted from the UTF-8 of the item to CP1251 for the port
  // thread.
  const std::string text = "Select Port " + common::Utf8ToCp1251(item_text.toStdString());
  state_.command_queue.Post(NewCommandText(text), this, kUmPortSelected, kPortSelectionTag);
}

void MainDialog::OnPortSelected(char* text) {
  FreeCommandText(text);
  command_line_->setEnabled(true);
  // Re-enables the line and the Port menu that SelectPort disabled.
  port_menu_->menuAction()->setEnabled(true);
}

std::intptr_t MainDialog::OnMessage(std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
  switch (message) {
    case monitorlink::kWmCopyData:
      // lParam points to the monitor's block; the window comes to the front only when
      // OnMonitorBlock returns true.
      if (link_.OnMonitorBlock(*reinterpret_cast<const monitorlink::Message*>(lParam)))
        ShowInFront();
      return 0;
    case kUmQuitLoop:
      quit_.Start(wParam);
      return 0;
    case kUmCommandDone:
      // The low 16 bits of lParam are the result and the high 16 bits the tag, so 0x00030001 gives
      // result 1 and tag 3.
      OnCommandDone(reinterpret_cast<char*>(wParam), static_cast<std::uint16_t>(lParam & 0xFFFF),
                    static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF));
      return 0;
    case kUmPortSelected:
      OnPortSelected(reinterpret_cast<char*>(wParam));
      return 0;
    case kWmClose:
      // A close request goes through RequestExit with wparam 0, as the exit path from File, Exit
      // does with 1.
      RequestExit(0);
      return 0;
    case kUmIsLoading:
      // The answer to this message is the return value, 1 while a load runs and 0 otherwise.
      return loading_ ? 1 : 0;
    default:
      return 0;
  }
}

void MainDialog::closeEvent(QCloseEvent* event) {
  // The close box, Alt+F4 and the window menu only hide the windows.
  event->ignore();
  // The low-level window is minimized only if it is showing, so a hidden one stays hidden.
  if (close_minimizes_) {
    showMinimized();
    if (low_level_.isVisible()) low_level_.showMinimized();
    return;
  }
  hide();
  // The low-level window is hidden too, and its hideEvent sets low_level_done.
  low_level_.hide();
}

}  // namespace dialvane::ui
