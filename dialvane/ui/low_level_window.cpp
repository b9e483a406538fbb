/*
 * Builds the low-level console window and turns its buttons, menu items and command line into
 * items posted on the low-level queue for the port thread. Text that is built at run time comes
 * from NewCommandText and travels with the item; when the port thread replies with
 * kUmLowLevelDone, OnMessage passes it to OnDone, which frees that text and re-enables the
 * controls that were locked when it was posted. Menu commands are kept in commands_, and a right
 * click on an item shows its command instead of sending it. Every post first resets
 * low_level_done; "Coutinue" and any non-spontaneous hide set it again.
 */
#include "dialvane/ui/low_level_window.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QThread>

#include "common/fatal.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/ui/dialog_units.h"

namespace dialvane::ui {
namespace {

constexpr Colour kBlack = 0x000000;
constexpr Colour kFrameGreen = 0x78783C;
constexpr Colour kGreen = 0x00FF00;
constexpr Colour kDarkBlue = 0x320000;
constexpr Colour kScrollBarGrey = 0xC8D0D4;
constexpr Colour kStatusGrey = 0xAAAAAA;

constexpr char kEtx = 0x03;
constexpr char kCarriageReturn = 0x0D;
constexpr char kCtrlZ = 0x1A;

// Ids of the window's commands.
constexpr int kExit = 40001;
constexpr int kContinue = 40004;
constexpr int kPause = 40006;
constexpr int kCommandLine = 1034;
constexpr int kCloseLine = 149;
constexpr int kSendSms = 1018;
constexpr int kAbortSms = 1022;
constexpr int kAbortCall = 1023;
constexpr int kSendTilde = 1047;
// Menu ids from here to kLastComputerSetting are posted with no text, using the id itself as the
// tag.
constexpr int kFirstComputerSetting = 121;
constexpr int kLastComputerSetting = 148;

const char kEscape[] = "\x1b";
const char kTilde[] = "~";

struct ButtonPlace {
  int id;
  const char* text;
  const char* name;
};
// Top down, 20 dialog units apart.
constexpr ButtonPlace kButtons[] = {
    {kContinue, "Coutinue", "continueButton"},     {kPause, "Pause", "pauseButton"},
    {kCloseLine, "Close  LINE", "closeLineButton"}, {kSendSms, "Send  SMS", "sendSmsButton"},
    {kAbortSms, "Abort  SMS", "abortSmsButton"},    {kAbortCall, "Abort  CALL", "abortCallButton"},
    {kSendTilde, "Send  ~", "sendTildeButton"},
};


}  // namespace

LowLevelWindow::LowLevelWindow(UiThread& ui, DriverState& state,
                               const std::string& test_sms_number)
    : Window(*this, ui),
      state_(state),
      frame_(new QLabel),
      frame_window_(*frame_, ui),
      console_(new ConsoleView(nullptr, ui)),
      scroll_bar_(new QScrollBar(Qt::Horizontal)),
      command_line_(new CommandLine(nullptr)),
      status_(new QLabel("OK")),
      status_window_(*status_, ui),
      status_frame_(new QFrame) {
  setObjectName("lowLevelWindow");
  setWindowTitle("Dialvane  (  Low Level Console  ) .");
  setFont(DialogFont());
  const DialogUnits units(font());

  auto* client = new QWidget(this);
  client->setObjectName("client");
  setCentralWidget(client);
  BuildMenus(test_sms_number);
  client->resize(units.X(282), units.Y(185));
  resize(client->width(), client->height() + menuBar()->sizeHint().height());

  // Bottom to top: the frame, the console inside it, the status frame under the
  // status indicator.
  for (QWidget* child : std::initializer_list<QWidget*>{
           frame_, console_, scroll_bar_, command_line_, status_frame_, status_})
    child->setParent(client);
  frame_->setObjectName("lowLevelFrame");
  console_->setObjectName("lowLevelConsole");
  scroll_bar_->setObjectName("lowLevelScrollBar");
  command_line_->setObjectName("lowLevelCommandLine");
  status_->setObjectName("lowLevelStatus");
  status_frame_->setObjectName("lowLevelStatusFrame");
  frame_->setGeometry(units.ToPixels(0, 0, 223, 165));
  console_->setGeometry(units.ToPixels(3, 3, 217, 159));
  scroll_bar_->setGeometry(units.ToPixels(0, 165, 222, 8));
  command_line_->setGeometry(units.ToPixels(0, 173, 223, 12));
  status_frame_->setGeometry(units.ToPixels(226, 172, 56, 13));
  // The status frame is one dialog unit larger than the label on each side, so its sunken box
  // shows around the label.
  status_->setGeometry(units.ToPixels(226, 173, 55, 11));
  status_->setAlignment(Qt::AlignCenter);
  status_frame_->setFrameStyle(QFrame::Box | QFrame::Sunken);
  int y = 0;
  for (const ButtonPlace& place : kButtons) {
    auto* button = new QPushButton(place.text, client);
    button->setObjectName(place.name);
    button->setGeometry(units.ToPixels(226, y, 55, 13));
    button->setFocusPolicy(Qt::NoFocus);
    // Filed by command id so that button(), the click handlers and OnDone find each button from a
    // tag.
    buttons_[place.id] = button;
    SetLinks(*button, true, true, false, false);
    y += 20;
  }
  // The buttons were created later and would otherwise lie above these two in the stacking order.
  status_frame_->raise();
  status_->raise();

  SetColours(*frame_, kBlack, kFrameGreen);
  SetColours(*status_, kBlack, kStatusGrey);
  SetColours(*scroll_bar_, kBlack, kScrollBarGrey);
  SetLinks(*frame_, false, true, false, true);
  SetLinks(*console_, false, true, false, true);
  SetLinks(*command_line_, false, true, true, true);
  SetLinks(*status_, true, true, true, true);
  SetLinks(*status_frame_, true, true, true, true);
  SetLinks(*scroll_bar_, false, true, true, true);

  console_->AttachScrollBar(*scroll_bar_);
  console_->SetMargins(6, 8);
  console_->SetConsoleFont(ConsoleFont());
  SetColours(*console_, kGreen, kDarkBlue);
  command_line_->setFont(MakeFont(CommandLineFont()));
  console_->WriteText(kLowLevelBanner);

  command_line_->OnReturn([this] { PostCommandLine(); });
  connect(&button(kContinue), &QPushButton::clicked, this, [this] {
    // "Coutinue" posts nothing; it only sets the flag that the port thread waits on.
    state_.low_level_done.Set();
  });
  connect(&button(kPause), &QPushButton::clicked, this, [this] {
    // "Pause" posts an item with no text, no reply window and tag 0, and through PostItem it also
    // resets low_level_done.
    PostItem(nullptr, nullptr, 0, 0);
  });
  connect(&button(kCloseLine), &QPushButton::clicked, this,
          [this] { PostLineWith(kCloseLine, kCarriageReturn); });
  connect(&button(kSendSms), &QPushButton::clicked, this,
          [this] { PostLineWith(kSendSms, kCtrlZ); });
  connect(&button(kAbortSms), &QPushButton::clicked, this,
          [this] { PostByte(kAbortSms, kEscape); });
  connect(&button(kSendTilde), &QPushButton::clicked, this,
          [this] { PostByte(kSendTilde, kTilde); });
  connect(&button(kAbortCall), &QPushButton::clicked, this, [this] { AbortCall(); });
}

LowLevelWindow::~LowLevelWindow() {
  // The menus go after the members: nothing of theirs may call back into this one.
  QObject::disconnect(nullptr, nullptr, this, nullptr);
}

QPushButton& LowLevelWindow::button(int id) {
  // Throws std::out_of_range for an id that has no button, such as kCommandLine; OnDone calls this
  // only for the tags of buttons.
  return *buttons_.at(id);
}

void LowLevelWindow::BuildMenus(const std::string& test_sms_number) {
  // Each top-level entry becomes a menu on the menu bar, and AddEntries fills it recursively.
  for (const AuxMenuEntry& drop_down : AuxMenu(test_sms_number)) {
    QMenu* menu = menuBar()->addMenu(QString::fromStdString(drop_down.text));
    AddEntries(*menu, drop_down.children);
  }
}

void LowLevelWindow::AddEntries(QMenu& menu, const std::vector<AuxMenuEntry>& entries) {
  // Every menu and submenu gets the filter, so a right click anywhere in the menu tree is caught
  // by eventFilter.
  menu.installEventFilter(this);
  connect(&menu, &QMenu::hovered, this, [this] { context_help_.hide(); });
  connect(&menu, &QMenu::aboutToHide, this, [this] { context_help_.hide(); });
  for (const AuxMenuEntry& entry : entries) {
    switch (entry.kind) {
      case AuxMenuEntry::Kind::kSeparator:
        menu.addSeparator();
        break;
      case AuxMenuEntry::Kind::kLabel:
        menu.addAction(QString::fromStdString(entry.text))->setEnabled(false);
        break;
      case AuxMenuEntry::Kind::kDropDown:
        AddEntries(*menu.addMenu(QString::fromStdString(entry.text)), entry.children);
        break;
      case AuxMenuEntry::Kind::kItem: {
        // The entry's text is split into the part that is shown and an optional command to send.
        const MenuItemCommand split = SplitItemText(entry.text);
        QAction* item = menu.addAction(QString::fromStdString(split.visible_text));
        const std::string* command = nullptr;
        if (split.command) {
          // A deque keeps earlier elements in place when a new one is added, so the pointer
          // captured below stays valid; the index stored in the item's data (0 for the first
          // command) is what CommandOf uses.
          commands_.push_back(*split.command);
          command = &commands_.back();
          item->setData(QVariant::fromValue(static_cast<qulonglong>(commands_.size() - 1)));
        }
        const int id = entry.id;
        // The id and the command pointer, which is null for an item without a command, are copied
        // into the lambda.
        connect(item, &QAction::triggered, this, [this, id, command] { OnItem(id, command); });
        break;
      }
    }
  }
}

const std::string* LowLevelWindow::CommandOf(const QAction& item) const {
  if (!item.data().isValid()) return nullptr;
  const auto index = item.data().toULongLong();
  // An index outside commands_ yields null rather than a stray pointer.
  return index < commands_.size() ? &commands_[index] : nullptr;
}

void LowLevelWindow::PostItem(const char* text, MessageWindow* reply, std::uint32_t message,
                              std::uint16_t tag) {
  // The operator wants the port: a "Coutinue" or a hide from now on ends low-level
  // mode again, whenever the port thread gets to the item.
  state_.low_level_done.Reset();
  state_.low_level_queue.Post(text, reply, message, tag);
}

void LowLevelWindow::OnItem(int id, const std::string* command) {
  // A command takes precedence over the id; an item with no command whose id is neither kExit nor
  // in the settings range does nothing.
  if (command != nullptr) {
    // The text stays with the menu; its reply is not acted on.
    PostItem(command->c_str(), this, kUmLowLevelMenuDone, 0);
  } else if (id == kExit) {
    // The main window sets this through set_owner; until then File, Exit here does nothing.
    if (exit_) exit_();
  } else if (id >= kFirstComputerSetting && id <= kLastComputerSetting) {
    // For example, id 130 with no command posts a null text with tag 130.
    PostItem(nullptr, nullptr, 0, static_cast<std::uint16_t>(id));
  }
}

void LowLevelWindow::PostCommandLine() {
  const std::string typed = command_line_->TakeText();
  // An empty line posts nothing and leaves the line enabled.
  if (typed.empty()) return;
  // The typed text is wrapped in ETX and CR, so "AT" becomes "\x03AT\r"; OnDone frees the copy
  // when the reply with tag kCommandLine arrives.
  PostItem(NewCommandText(kEtx + typed + kCarriageReturn), this, kUmLowLevelDone,
                              kCommandLine);
  // The line stays disabled until OnDone re-enables it, so only one typed line is in flight at a
  // time.
  command_line_->setEnabled(false);
}

void LowLevelWindow::PostLineWith(int button_id, char ending) {
  // The line may be empty: then only the ending goes.
  const std::string typed = command_line_->TakeText();
  // The ending is added even to an empty line, so "hello" with "Send  SMS" becomes "hello\x1A",
  // and "Close  LINE" on an empty line sends just "\r".
  PostItem(NewCommandText(typed + ending), this, kUmLowLevelDone,
                              static_cast<std::uint16_t>(button_id));
  command_line_->setEnabled(false);
  // The button stays disabled and pressed until OnDone gets a reply carrying its id as the tag.
  button(button_id).setEnabled(false);
  button(button_id).setDown(true);
}

void LowLevelWindow::PostByte(int button_id, const char* text) {
  button(button_id).setEnabled(false);
  button(button_id).setDown(true);
  // The text is a static string and not from NewCommandText, which is why OnDone frees nothing for
  // these tags.
  PostItem(text, this, kUmLowLevelDone, static_cast<std::uint16_t>(button_id));
}

void LowLevelWindow::AbortCall() {
  // Without an open port there is no call to abort.
  ModemPort* port = state_.modem_port.load();
  // modem_port is read once, so the same port is used for both DTR calls below.
  if (port == nullptr) return;
  // An empty result returns quietly; only an explicit false is fatal.
  const std::optional<bool> cleared = port->SetDtrFromAnyThread(false);
  if (!cleared) return;
  if (!*cleared) common::Fatal("ClearDTR() in UI thread failure");
  // This sleep blocks the UI thread for the 100 ms that DTR stays low.
  QThread::msleep(100);
  // Comparing the optional with false is true only when it holds false, so an empty result here is
  // not fatal.
  if (port->SetDtrFromAnyThread(true) == false) common::Fatal("SetDTR() in UI thread failure");
}

void LowLevelWindow::OnDone(char* text, std::uint16_t tag) {
  // Only the tags that were posted with NewCommandText free their text; the tags of the static ESC
  // and "~" strings only release the button.
  switch (tag) {
    case kCommandLine:
      FreeCommandText(text);
      command_line_->Clear();
      command_line_->setEnabled(true);
      break;
    case kCloseLine:
    case kSendSms:
      FreeCommandText(text);
      command_line_->Clear();
      command_line_->setEnabled(true);
      button(tag).setDown(false);
      button(tag).setEnabled(true);
      break;
    case kAbortSms:
    case kSendTilde:
      button(tag).setDown(false);
      button(tag).setEnabled(true);
      break;
    default:
      // Any other tag, such as 0 from "Pause", needs no work here.
      break;
  }
}

std::intptr_t LowLevelWindow::OnMessage(std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
  // wParam carries the posted text and bits 16 to 31 of lParam carry the tag, so lParam 0x04170000
  // gives tag 1047, which is kSendTilde.
  if (message == kUmLowLevelDone)
    OnDone(reinterpret_cast<char*>(wParam), static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF));
  // Every other message, kUmLowLevelMenuDone included, is answered with 0 and no action.
  return 0;
}

bool LowLevelWindow::eventFilter(QObject* watched, QEvent* event) {
  // A right click on a menu item shows its command and chooses nothing.
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
    return QMainWindow::eventFilter(watched, event);
  // The type was checked just above, so this is a mouse event.
  auto* mouse = static_cast<QMouseEvent*>(event);
  auto* menu = qobject_cast<QMenu*>(watched);
  if (menu == nullptr || mouse->button() != Qt::RightButton)
    return QMainWindow::eventFilter(watched, event);
  // Both the press and the release are consumed so that the menu never triggers the item; only the
  // release shows the help, and only for an item that has a command.
  if (event->type() == QEvent::MouseButtonRelease) {
    const QAction* item = menu->actionAt(mouse->position().toPoint());
    if (const std::string* command = item != nullptr ? CommandOf(*item) : nullptr)
      context_help_.ShowCommand(*command);
  }
  return true;
}

void LowLevelWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Context help could otherwise stay on screen after the window has gone.
  context_help_.hide();
  // Hidden by the program or the close box; a window system's minimizing is not that.
  if (!event->spontaneous()) state_.low_level_done.Set();
}

void LowLevelWindow::closeEvent(QCloseEvent* event) {
  // The close box only hides the window; the main window comes to the front.
  event->ignore();
  hide();
  // owner_ is null until set_owner is called, and then only the window is hidden.
  if (owner_ != nullptr) {
    owner_->raise();
    owner_->activateWindow();
  }
}

}  // namespace dialvane::ui
