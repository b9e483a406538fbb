#pragma once
// The menu bar of the low-level console window: predefined AT commands for the modem,
// and the settings of the computer's own serial port.
//
// The menu is data in the form its resource spells it. An item that sends a command
// holds its description, blanks, then the command; the command starts at the first
// Latin capital A (0x41) of the text, so descriptions use the Cyrillic А (U+0410)
// wherever a word needs a capital A ("Конфигурация  из  RАM      AT@V0"). Menu texts
// take "&" for a mnemonic marker, so commands with an ampersand are spelt with "@"
// (AT@V0, AT@C1, ...) and get their "&" back when the command is built.
//
// The items of "Установить  ( компьютер )" (ids 121 to 148) send no text: their id
// selects a setting of the computer's port on the port thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dialvane::ui {

struct AuxMenuEntry {
  enum class Kind { kItem, kSeparator, kLabel /* a greyed, inactive text */, kDropDown };
  Kind kind = Kind::kItem;
  // UTF-8. For an item with a command: the description, blanks, then the command with
  // "@" standing for "&". For a drop-down: its caption.
  std::string text;
  // The item's own id where it has one (40001 Exit, 121 to 148, 1 for AT+CLCC, 40149,
  // 40002 "Аbout"); 0 for every other entry.
  int id = 0;
  std::vector<AuxMenuEntry> children;  // of a drop-down
};

// The menu bar of the low-level console window, drop-downs in order ("File", "RS232",
// "Interface", "Config", "State", "CALL", "SMS", "Ident", "Help"). `test_sms_number` is
// the subscriber number of the two test SMS items of the SMS drop-down (a setting, e.g.
// "+79000000000"): an optional "+" and 1 to 20 decimal digits. Any other text would
// become part of an AT command line, so it is refused with std::invalid_argument.
std::vector<AuxMenuEntry> AuxMenu(const std::string& test_sms_number);

struct MenuItemCommand {
  std::string visible_text;            // what the menu shows
  std::optional<std::string> command;  // ETX, the command with "@" -> "&", CR
};

// What an item text shows and which command it sends. The first Latin 'A' (0x41)
// starts the command; the visible text ends before the blanks that precede that A
// (where no blank precedes it, at the A itself). A text without a Latin A keeps its
// text and has no command.
MenuItemCommand SplitItemText(std::string_view text);

// Every command of a menu in menu order (depth first), as SplitItemText makes them
// from its plain text entries: items and greyed labels. Separators carry none, and a
// drop-down's caption is never a command; its entries are.
std::vector<std::string> MenuCommands(const std::vector<AuxMenuEntry>& menu);

}  // namespace dialvane::ui
