// The AT command menu of the low-level console window: how an item text splits into
// what the menu shows and the command it sends, and the menu's contents.
#include "dialvane/ui/aux_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dialvane::ui {
namespace {

using Kind = AuxMenuEntry::Kind;

// The number passed to AuxMenu. In the expected list it appears only inside the two +CMGS
// commands.
constexpr char kTestNumber[] = "+79000000000";

// What the port receives for a command: ETX, the command, CR.
std::string Sent(const std::string& command) {
  // For example, Sent("ATZ") is the five bytes 0x03, 'A', 'T', 'Z' and '\r'.
  return "\x03" + command + "\r";
}

// The drop-down reached by following captions from the menu bar.
const AuxMenuEntry& DropDownAt(const std::vector<AuxMenuEntry>& menu,
                               const std::vector<std::string>& captions) {
  // Each caption is looked up only among the drop-downs at the current level, and then the search
  // descends into that drop-down's children.
  const std::vector<AuxMenuEntry>* level = &menu;
  const AuxMenuEntry* found = nullptr;
  for (const std::string& caption : captions) {
    auto it = std::find_if(level->begin(), level->end(), [&](const AuxMenuEntry& entry) {
      return entry.kind == Kind::kDropDown && entry.text == caption;
    });
    // Throwing names the missing caption in the failure. At least one caption is needed, since
    // found is set only inside the loop.
    if (it == level->end()) throw std::runtime_error("no drop-down \"" + caption + "\"");
    found = &*it;
    level = &it->children;
  }
  return *found;
}

// The kinds of a drop-down's entries in order: I item, L label, D drop-down, - separator.
std::string Shape(const AuxMenuEntry& drop_down) {
  // For example, a drop-down holding two items, a separator and a sub-menu gives "II-D".
  std::string shape;
  for (const AuxMenuEntry& entry : drop_down.children) {
    switch (entry.kind) {
      case Kind::kItem:
        shape += 'I';
        break;
      case Kind::kLabel:
        shape += 'L';
        break;
      case Kind::kDropDown:
        shape += 'D';
        break;
      case Kind::kSeparator:
        shape += '-';
        break;
    }
  }
  return shape;
}

// Every entry of the menu, depth first, with the captions of the drop-downs above it.
struct Visit {
  const AuxMenuEntry* entry;
  std::vector<std::string> path;
};
// Each entry is recorded with the captions of its ancestors but not its own. The caption is pushed
// before recursing and popped after, so siblings share one path.
void Walk(const std::vector<AuxMenuEntry>& menu, std::vector<std::string>& path,
          std::vector<Visit>& visits) {
  for (const AuxMenuEntry& entry : menu) {
    visits.push_back({&entry, path});
    if (entry.kind == Kind::kDropDown) {
      path.push_back(entry.text);
      Walk(entry.children, path, visits);
      path.pop_back();
    }
  }
}
// Top-level entries get an empty path, so visit.path.size() gives the depth.
std::vector<Visit> Walk(const std::vector<AuxMenuEntry>& menu) {
  std::vector<std::string> path;
  std::vector<Visit> visits;
  Walk(menu, path, visits);
  return visits;
}

// Captions are joined with " / ", so {"RS232", "Формат байта"} gives "RS232 / Формат байта". An
// empty path gives an empty string.
std::string Joined(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& caption : path)
    joined += (joined.empty() ? "" : " / ") + caption;
  return joined;
}

// Pins how SplitItemText finds the command. The first Latin 'A' starts it, and it runs to the end
// of the text with every '@' turned into '&'. The blanks just before it are dropped from the
// visible text. With no Latin 'A' there is no command, and the text stays whole.
TEST(SplitItemText, CutsTheDescriptionFromTheCommandAtTheFirstLatinA) {
  struct Case {
    const char* text;
    const char* visible;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      // The Cyrillic А of "RАM" is part of the description.
      {"Конфигурация  из  RАM      AT@V0", "Конфигурация  из  RАM", Sent("AT&V0")},
      // No Latin A: the text stays whole, blanks included, and sends nothing.
      {"Прочитанные", "Прочитанные", std::nullopt},
      {"115200 ", "115200 ", std::nullopt},
      {"Аbout", "Аbout", std::nullopt},
      {"auto", "auto", std::nullopt},
      {"", "", std::nullopt},
      // Every "@" of the command becomes "&"; one in the description stays.
      {"Сигналы      AT@C1@D2", "Сигналы", Sent("AT&C1&D2")},
      {"e@mail  ATZ", "e@mail", Sent("ATZ")},
      // One blank or many before the command; blanks inside the description stay.
      {"Поднять трубку ATA", "Поднять трубку", Sent("ATA")},
      {"Код последней ошибки              AT+CEER", "Код последней ошибки", Sent("AT+CEER")},
      // No blank before the A: the text ends at the A; an A first leaves nothing.
      {"RАMAT@V0", "RАM", Sent("AT&V0")},
      {"ATZ", "", Sent("ATZ")},
      {"   ATZ", "", Sent("ATZ")},
      // Only blanks are stepped over.
      {"Тест\tATZ", "Тест\t", Sent("ATZ")},
      // A lowercase a starts nothing; later As belong to the command, which runs to the
      // end of the text.
      {"auto      AT+IPR=0", "auto", Sent("AT+IPR=0")},
      {"Все      AT+CMGL=\"ALL\"  ", "Все", Sent("AT+CMGL=\"ALL\"  ")},
  };
  for (const Case& c : cases) {
    // Both halves are compared, so a split at the wrong A shows up in either the visible text or
    // the command.
    const MenuItemCommand split = SplitItemText(c.text);
    EXPECT_EQ(split.visible_text, c.visible) << "text \"" << c.text << "\"";
    EXPECT_EQ(split.command, c.command) << "text \"" << c.text << "\"";
  }
}

// Commands come from kItem and kLabel entries in depth-first order. Drop-down captions give none
// even when they contain AT, and an item without a Latin A, such as Exit, gives none.
TEST(MenuCommands, TakesCommandsFromItemsAndLabelsNeverFromCaptions) {
  const std::vector<AuxMenuEntry> menu = {
      {Kind::kDropDown,
       "CALL",
       0,
       {
           {Kind::kItem, "Поднять трубку  ATA", 0, {}},
           {Kind::kSeparator, "", 0, {}},
           {Kind::kLabel, "Рапорт  ATI", 0, {}},
           {Kind::kItem, "Exit", 40001, {}},
           {Kind::kDropDown, "SMS  AT - команды", 0, {{Kind::kItem, "Сохранить  AT@W", 0, {}}}},
       }},
      {Kind::kItem, "Перезапустить  AT+CFUN=1", 0, {}},
  };
  // In depth-first order: ATA and ATI from CALL, then AT&W from the nested drop-down, then the
  // top-level item.
  const std::vector<std::string> expected = {Sent("ATA"), Sent("ATI"), Sent("AT&W"),
                                             Sent("AT+CFUN=1")};
  EXPECT_EQ(MenuCommands(menu), expected);
}

// Written from the list of the menu's contents, as the port receives them: a line per
// drop-down or group.
const std::vector<std::string>& ExpectedCommands() {
  // clang-format off
  static const std::vector<std::string> commands = {
      // RS232
      "AT+IPR?", "AT+ICF?", "AT+IFC?",
      "AT+IPR=?", "AT+ICF=?", "AT+IFC=?",
      "AT+IPR=0", "AT+IPR=300", "AT+IPR=600", "AT+IPR=1200", "AT+IPR=2400", "AT+IPR=4800",
      "AT+IPR=9600", "AT+IPR=19200", "AT+IPR=38400", "AT+IPR=57600", "AT+IPR=115200",
      "AT+ICF=6,4", "AT+ICF=5,0", "AT+ICF=5,1", "AT+ICF=5,2", "AT+ICF=5,3", "AT+ICF=4,4",
      "AT+ICF=3,4", "AT+ICF=2,0", "AT+ICF=2,1", "AT+ICF=2,2", "AT+ICF=2,3", "AT+ICF=1,4",
      "AT+IFC=0,0", "AT+IFC=2,0", "AT+IFC=0,2", "AT+IFC=2,2",
      "AT&C0", "AT&C1", "AT&S0", "AT&S1", "AT+WRIM=0", "AT+WRIM=1", "AT+WRIM=2,0",
      "AT&D0", "AT&D1", "AT&D2", "AT%D0", "AT%D1", "AT%D2",
      // Interface
      "ATE0", "ATE1", "ATQ1", "ATQ0", "ATV0", "ATV1", "AT+CMEE=0", "AT+CMEE=1",
      "AT+CRC=0", "AT+CRC=1", "AT+CLIP=0", "AT+CLIP=1", "AT+CCWA=0,0", "AT+CCWA=1,1",
      "AT+COLP=0", "AT+COLP=1",
      "AT+CR=0", "AT+CR=1", "AT+DR=0", "AT+DR=1", "AT+ILRR=0", "AT+ILRR=1",
      "AT+CREG=0", "AT+CREG=2", "AT+CCED=2", "AT+CCED=1", "AT+CSSN=0,0", "AT+CSSN=1,1",
      "AT+WLOC=0", "AT+WLOC=2", "AT+CAOC=1", "AT+CAOC=2", "AT+CNMI=2,1,0,0,0",
      "AT+WIND=0", "AT+WIND=4095", "AT+WBCM=0,0", "AT+WBCM=0,1",
      "AT+CMER=0,0,0,0,0", "AT+CMER=0,2,0,2,0",
      R"(AT+CALA="",16; +CALA="",15; +CALA="",14; +CALA="",13; +CALA="",12; +CALA="",11; )"
      R"(+CALA="",10; +CALA="",9; +CALA="",8; +CALA="",7; +CALA="",6; +CALA="",5; )"
      R"(+CALA="",4; +CALA="",3; +CALA="",2; +CALA="",1; +CALA?)",
      // Config
      "AT&V0", "AT&V1", "AT&V2", "AT&W", "ATZ", "AT&F", "AT+WFM=2",
      R"(AT+CSCS="PCCP437")", R"(AT+WPCS="TRANSPARENT")",
      "AT+CCUG=0", "ATS0=0", "AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?",
      "AT+CLIR=2", "AT+CLIR=1", "AT+CLIR=0",
      "AT+CBST=71,0,1", "AT+FCLASS=0", "AT+FCLASS=1", "AT+FCLASS=2", "AT%C0", "AT%C2",
      "AT+DS=3,0,2048,20", "AT+CRLP=61,61,48,6,1", "AT+DOPT=0,0", "AT+CMEC=2,0,0",
      // State
      "AT+CPAS", "AT+CFUN=0", "AT+CFUN=1", "AT+CIND?", "AT+CIND=?", "AT+CACM?", "AT+CAMM?",
      "AT+CCLK?",
      // CALL
      "AT+CLCC", "AT+CEER", "ATA", "ATH", "ATO",
      // SMS
      "AT+CPMS?", "AT+CPMS=?",
      R"(AT+CPMS="SM","SM","SM"; +CPMS?)", R"(AT+CPMS="ME","SM","SM"; +CPMS?)",
      R"(AT+CPMS="BM","SM","SM"; +CPMS?)", R"(AT+CPMS="SR","SM","SM"; +CPMS?)",
      R"(AT+CPMS="SM","ME","SM"; +CPMS?)", R"(AT+CPMS="ME","ME","SM"; +CPMS?)",
      R"(AT+CPMS="BM","ME","SM"; +CPMS?)", R"(AT+CPMS="SR","ME","SM"; +CPMS?)",
      R"(AT+CPMS="SM","SM","ME"; +CPMS?)", R"(AT+CPMS="ME","SM","ME"; +CPMS?)",
      R"(AT+CPMS="BM","SM","ME"; +CPMS?)", R"(AT+CPMS="SR","SM","ME"; +CPMS?)",
      R"(AT+CPMS="SM","ME","ME"; +CPMS?)", R"(AT+CPMS="ME","ME","ME"; +CPMS?)",
      R"(AT+CPMS="BM","ME","ME"; +CPMS?)", R"(AT+CPMS="SR","ME","ME"; +CPMS?)",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="PCCP437"; +CMGL="REC READ")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="PCCP437"; +CMGL="REC UNREAD")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="PCCP437"; +CMGL="STO SENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="PCCP437"; +CMGL="STO UNSENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="PCCP437"; +CMGL="ALL")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="REC READ")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="REC UNREAD")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="STO SENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="STO UNSENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="ALL")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="REC READ")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="REC UNREAD")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="STO SENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="STO UNSENT")",
      R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="ALL")",
      "AT+CMGF=0; +CMGL=1", "AT+CMGF=0; +CMGL=0", "AT+CMGF=0; +CMGL=3", "AT+CMGF=0; +CMGL=2",
      "AT+CMGF=0; +CMGL=4",
      "AT+CMGD=0,1", "AT+CMGD=0,2", "AT+CMGD=0,3", "AT+CMGD=0,4",
      "AT+CSMP=0,0,0,0", "AT+CSDH=0", "AT+CSDH=1", "AT+CSCB=1", "AT+CSMS=0", "AT+CSMS=1",
      R"(AT+CMGF=1; +CSCS="GSM"; +CSMP=1,167,0,0; +CMGS="+79000000000")",
      R"(AT+CMGF=1; +CSCS="HEX"; +CSMP=1,167,0,0; +CMGS="+79000000000")",
      // Ident
      "AT+CGMI", "AT+WDOP", "AT+WMSN", "AT+CGSN", "AT+WHWV", "AT+CGMM", "AT+WSSW", "AT+CGMR",
      "AT+GCAP", "ATI6", "ATI7", "AT+CIMI", "AT+CCID",
  };
  // clang-format on
  return commands;
}

// Compares the menu's commands with the list in order. Only the first difference is reported, with
// both sides and both sizes, so one missing item does not flag every later position.
TEST(AuxMenu, SendsEveryCommandOfTheListInMenuOrder) {
  const std::vector<std::string> actual = MenuCommands(AuxMenu(kTestNumber));
  std::vector<std::string> expected;
  for (const std::string& command : ExpectedCommands())
    expected.push_back(Sent(command));

  const auto [at_actual, at_expected] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (at_actual != actual.end() || at_expected != expected.end()) {
    // mismatch advances both ranges together, so this index holds for both. When one range ends
    // first, it equals the shorter length.
    const auto index = at_actual - actual.begin();
    ADD_FAILURE() << "first difference at command " << index << ": menu "
                  << (at_actual != actual.end() ? "\"" + *at_actual + "\"" : "ends") << ", list "
                  << (at_expected != expected.end() ? "\"" + *at_expected + "\"" : "ends") << " ("
                  << actual.size() << " commands in the menu, " << expected.size()
                  << " in the list)";
  }
}

// Only the two +CMGS commands carry the number, so passing a different one shows that it is
// substituted into exactly those.
TEST(AuxMenu, TheTestSmsItemsSendToTheNumberGiven) {
  std::vector<std::string> sms;
  for (const std::string& command : MenuCommands(AuxMenu("+441234567890")))
    if (command.find("+CMGS=") != command.npos) sms.push_back(command);
  EXPECT_EQ(sms, (std::vector<std::string>{
                     Sent(R"(AT+CMGF=1; +CSCS="GSM"; +CSMP=1,167,0,0; +CMGS="+441234567890")"),
                     Sent(R"(AT+CMGF=1; +CSCS="HEX"; +CSMP=1,167,0,0; +CMGS="+441234567890")"),
                 }));
  // A 3-digit number without '+' and a 20-digit one with '+' are accepted, while 21 digits in the
  // refused list throw.
  EXPECT_NO_THROW(AuxMenu("112"));
  EXPECT_NO_THROW(AuxMenu("+12345678901234567890"));
}

TEST(AuxMenu, RefusesATestNumberThatWouldChangeTheCommand) {
  // Each must throw invalid_argument: empty, a bare or doubled '+', an inner space, a quote
  // followed by another command, a CR, a trailing semicolon, 21 digits, or an '@'.
  const char* const bad[] = {
      "",
      "+",
      "++79000000000",
      "+7900 0000000",
      "+79000000000\"; +CMGD=0,4",
      "+79000000000\r",
      "79000000000;",
      "+123456789012345678901",  // 21 digits
      "12@34",
  };
  for (const char* number : bad)
    EXPECT_THROW(AuxMenu(number), std::invalid_argument) << "number \"" << number << "\"";
}

// Every top-level entry must be a drop-down, and the captions must come in exactly this order.
TEST(AuxMenu, DropDownsAndSeparatorsAsListed) {
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  std::vector<std::string> captions;
  for (const AuxMenuEntry& entry : menu) {
    EXPECT_EQ(entry.kind, Kind::kDropDown) << entry.text;
    captions.push_back(entry.text);
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"File", "RS232", "Interface", "Config", "State",
                                                "CALL", "SMS", "Ident", "Help"}));

  // Both byte-format drop-downs share this shape: twelve items, split into groups by separators.
  const std::string byte_formats = "I-IIII-I-I-IIII-I";
  // Each path is followed from the menu bar with DropDownAt. For example, State's "I-II-D-D-I" is
  // an item, separator, two items, separator, sub-menu, separator, sub-menu, separator, item.
  const std::pair<std::vector<std::string>, std::string> shapes[] = {
      {{"File"}, "I"},
      {{"RS232"}, "DD-D-D"},
      {{"RS232", "Текущие установки"}, "III"},
      {{"RS232", "Возможные установки"}, "III"},
      {{"RS232", "Установить  ( модем )"}, "DDDDDDDD"},
      {{"RS232", "Установить  ( модем )", "Скорость обмена"}, "IIIIIIIIIII"},
      {{"RS232", "Установить  ( модем )", "Формат байта"}, byte_formats},
      {{"RS232", "Установить  ( модем )", "Режим управления потоком"}, "IIII"},
      {{"RS232", "Установить  ( компьютер )"}, "DDD"},
      {{"RS232", "Установить  ( компьютер )", "Скорость обмена"}, "IIIIIIIIII"},
      {{"RS232", "Установить  ( компьютер )", "Формат байта"}, byte_formats},
      {{"RS232", "Установить  ( компьютер )", "Режим управления потоком"}, "IIIIII"},
      {{"Interface"}, "DDDD-L-DDDD-DDD-DDDDDD-DDDD"},
      {{"Config"}, "III-III-I-DD-DDDD-DDDDDD-D"},
      {{"State"}, "I-II-D-D-I"},
      {{"CALL"}, "I-I-II-I"},
      {{"SMS"}, "IID-DDDDD-DDDD-II"},
      {{"SMS", "Выбрать  память:"}, "IIII-IIII-IIII-IIII"},
      {{"Ident"}, "IIIIIIIIIIIII"},
      {{"Help"}, "I"},
  };
  for (const auto& [path, shape] : shapes)
    EXPECT_EQ(Shape(DropDownAt(menu, path)), shape) << Joined(path);
}

// The computer-port items send nothing. SplitItemText must find no command and leave their text
// whole, and their ids must follow the listed order in menu order.
TEST(AuxMenu, ComputerPortItemsCarryTheirSettingIdsAndNoCommand) {
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  const std::vector<std::string> computer = {"RS232", "Установить  ( компьютер )"};

  struct Setting {
    const char* caption;
    std::vector<int> ids;             // in menu order
    std::vector<std::string> labels;  // none where the texts are descriptions
  };
  // Labels keep trailing blanks such as "115200 " and "8N2 ", because the texts are compared
  // whole. Flow-control ids run 143, 145, 147, 144, 146, 148 in menu order rather than ascending.
  const Setting settings[] = {
      {"Скорость обмена",
       {121, 122, 123, 124, 125, 126, 127, 128, 129, 130},
       {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200 "}},
      {"Формат байта",
       {131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142},
       {"7N1", "7O1", "7E1", "7M1", "7S1", "7N2", "8N1", "8O1", "8E1", "8M1", "8S1", "8N2 "}},
      {"Режим управления потоком", {143, 145, 147, 144, 146, 148}, {}},
  };
  for (const Setting& setting : settings) {
    std::vector<std::string> path = computer;
    path.push_back(setting.caption);
    std::vector<int> ids;
    std::vector<std::string> labels;
    for (const AuxMenuEntry& entry : DropDownAt(menu, path).children) {
      // Separators and other kinds are skipped, so the id and label lists hold items only.
      if (entry.kind != Kind::kItem) continue;
      ids.push_back(entry.id);
      labels.push_back(entry.text);
      const MenuItemCommand split = SplitItemText(entry.text);
      EXPECT_EQ(split.command, std::nullopt) << entry.id << " \"" << entry.text << "\"";
      EXPECT_EQ(split.visible_text, entry.text) << entry.id;
    }
    EXPECT_EQ(ids, setting.ids) << setting.caption;
    // Flow-control texts are not pinned. Instead, each must name both RTS and CTS, and no two may
    // be alike.
    if (!setting.labels.empty()) {
      EXPECT_EQ(labels, setting.labels) << setting.caption;
    } else {
      // Six different modes, each naming both lines.
      for (const std::string& label : labels)
        EXPECT_TRUE(label.find("RTS") != label.npos && label.find("CTS") != label.npos) << label;
      std::sort(labels.begin(), labels.end());
      // After sorting, equal texts sit next to each other, so adjacent_find returning end means
      // all the texts differ.
      EXPECT_EQ(std::adjacent_find(labels.begin(), labels.end()), labels.end());
    }
  }

  // Each setting id once in the whole menu, and only in the computer's drop-downs.
  std::map<int, int> seen;
  // Ids 121 to 148, 28 in all and equal to the 10 + 12 + 6 items above, must each sit three levels
  // down under RS232 and the computer drop-down.
  for (const Visit& visit : Walk(menu)) {
    const int id = visit.entry->id;
    if (id < 121 || id > 148) continue;
    ++seen[id];
    EXPECT_TRUE(visit.path.size() == 3 &&
                std::equal(computer.begin(), computer.end(), visit.path.begin()))
        << id << " under " << Joined(visit.path);
  }
  // operator[] yields 0 for an id never seen, so a missing id fails here too.
  for (int id = 121; id <= 148; ++id)
    EXPECT_EQ(seen[id], 1) << id;
}

// Apart from 0 and the setting range, only these four ids may appear, each once and each on an
// item. Two of them also send a command.
TEST(AuxMenu, ItemsWithOwnIds) {
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  struct Own {
    int id;
    std::string visible;
    std::optional<std::string> command;
  };
  const Own owns[] = {
      {40001, "Exit", std::nullopt},
      {1, "Список  текущих  вызовов", Sent("AT+CLCC")},
      {40149, "Подавить", Sent("AT+CNMI=2,1,0,0,0")},
      {40002, "Аbout", std::nullopt},
  };
  std::map<int, int> seen;
  for (const Visit& visit : Walk(menu)) {
    const AuxMenuEntry& entry = *visit.entry;
    // Entries with id 0 carry no own id, and the setting ids are checked by the test above.
    if (entry.id == 0 || (entry.id >= 121 && entry.id <= 148)) continue;
    ++seen[entry.id];
    auto own = std::find_if(std::begin(owns), std::end(owns),
                            [&](const Own& o) { return o.id == entry.id; });
    // ASSERT stops the test on an unknown id, since own would otherwise point past the table.
    ASSERT_NE(own, std::end(owns)) << "unexpected id " << entry.id << " \"" << entry.text << "\"";
    EXPECT_EQ(entry.kind, Kind::kItem) << entry.id;
    const MenuItemCommand split = SplitItemText(entry.text);
    EXPECT_EQ(split.visible_text, own->visible) << entry.id;
    EXPECT_EQ(split.command, own->command) << entry.id;
  }
  for (const Own& own : owns)
    EXPECT_EQ(seen[own.id], 1) << own.id;
}

// Maps each command to every visible text of an item that sends it. Expecting a one-element vector
// also proves that no second item sends the same command.
TEST(AuxMenu, DescriptionsShownForTheirCommands) {
  std::map<std::string, std::vector<std::string>> shown;  // command -> visible texts
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  for (const Visit& visit : Walk(menu)) {
    const MenuItemCommand split = SplitItemText(visit.entry->text);
    // Only items are counted, and captions can never reach this map.
    if (visit.entry->kind == Kind::kItem && split.command)
      shown[*split.command].push_back(split.visible_text);
  }
  const std::pair<const char*, const char*> cases[] = {
      {"AT&V0", "Конфигурация  из  RАM"},
      {"AT&V1", "Конфигурация  из  EEPROM"},
      {"AT&V2", "Конфигурация  от  FАCTORY"},
      {"AT&W", "Сохранить  конфигурацию"},
      {"ATZ", "Восстановить  конфигурацию"},
      {"AT&F", "Восстановить  конфигурацию"},
      {"AT+WFM=2", "Конфигурация  дополнительная"},
      {"AT+CLIR=2", "Афишируется"},
      {"AT+CLIR=1", "Не  афишируется"},
      {"AT+CPAS", "Текущее  состояние"},
      {"AT+CFUN=0", "Остановить  модем"},
      {"AT+CFUN=1", "Перезапустить  модем"},
      {"AT+CCLK?", "Текущие  время  и  дата"},
      {"AT+CEER", "Код последней ошибки"},
      {"ATA", "Поднять трубку"},
      {"ATH", "Повесить трубку"},
      {"AT+CPMS?", "Текущая  память  для  SMS"},
      {"AT+CPMS=?", "Возможная  память  для  SMS"},
      {"AT+IPR?", "Скорость обмена"},
      {"AT+ICF=?", "Формат байта"},
      {"AT+IFC?", "Режим управления потоком"},
      {"AT+IPR=0", "auto"},
      {"AT+IPR=115200", "115200"},
      {"AT+ICF=1,4", "8N2"},
      {"AT+ICF=5,0", "7O1"},
      {"AT+CCUG=0", "Снять"},
      {"ATS0=0", "Подавить"},
      {"AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?", "Стандартное"},
      {R"(AT+CSCS="PCCP437")", "Стандартный"},
      {R"(AT+WPCS="TRANSPARENT")", "Стандартный"},
      {"AT+CBST=71,0,1", "9600"},
      {R"(AT+CPMS="BM","ME","SM"; +CPMS?)", R"("BM","ME","SM")"},
      {R"(AT+CMGF=1; +CSDH=1; +CSCS="GSM"; +CMGL="REC UNREAD")", "НЕ Прочитанные"},
      {R"(AT+CMGF=1; +CSDH=1; +CSCS="HEX"; +CMGL="ALL")", "Все"},
      {"AT+CMGF=0; +CMGL=1", "Прочитанные"},
      {"AT+CMGF=0; +CMGL=2", "НЕ Отправленные"},
      {"AT+CMGF=0; +CMGL=3", "Отправленные"},
      {"AT+CMGD=0,1", "Прочитанные"},
      {"AT+CMGD=0,2", "Прочитанные  и  Отправленные"},
      {"AT+CMGD=0,3", "Все,  кроме  НЕ  Прочитанных"},
      {"AT+CMGD=0,4", "Все"},
      {"ATE0", "Подавить"},
      {"ATE1", "Восстановить"},
      {"AT+CNMI=2,1,0,0,0", "Подавить"},
  };
  for (const auto& [command, visible] : cases)
    EXPECT_EQ(shown[Sent(command)], std::vector<std::string>{visible}) << command;
}

// Walks every entry and applies the rule for its kind. An item must show some text, and if it
// sends a command that text may not end in a blank. Labels and captions on their own send nothing,
// and separators are empty with no children.
TEST(AuxMenu, EveryCommandHasADescriptionAndCaptionsAndLabelsSendNothing) {
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  for (const Visit& visit : Walk(menu)) {
    const AuxMenuEntry& entry = *visit.entry;
    const MenuItemCommand split = SplitItemText(entry.text);
    const std::string where = Joined(visit.path) + " / \"" + entry.text + "\"";
    switch (entry.kind) {
      case Kind::kItem:
        EXPECT_FALSE(split.visible_text.empty()) << where;
        if (split.command) {
          // Shows that the blanks before the command were stripped from the visible text.
          EXPECT_NE(split.visible_text.back(), ' ') << where;
        }
        break;
      case Kind::kLabel:
        EXPECT_EQ(split.command, std::nullopt) << where;
        EXPECT_TRUE(MenuCommands({entry}).empty()) << where;
        break;
      case Kind::kDropDown: {
        EXPECT_FALSE(entry.text.empty()) << where;
        // The children are cleared so that only the caption itself is tested; the walk visits each
        // child on its own.
        AuxMenuEntry caption_only = entry;
        caption_only.children.clear();
        EXPECT_TRUE(MenuCommands({caption_only}).empty()) << where;
        break;
      }
      case Kind::kSeparator:
        EXPECT_TRUE(entry.text.empty()) << where;
        EXPECT_TRUE(entry.children.empty()) << where;
        break;
    }
  }
}

// Where a drop-down offers both, suppressing comes before restoring and the short form
// before the full one.
TEST(AuxMenu, SuppressBeforeRestoreAndShortBeforeFull) {
  // Matched on visible text, so an item's command does not get in the way of finding the pair.
  const std::pair<std::string, std::string> pairs[] = {{"Подавить", "Восстановить"},
                                                       {"Сокращённый", "Полный"}};
  int drop_downs_with_a_pair = 0;
  const std::vector<AuxMenuEntry> menu = AuxMenu(kTestNumber);
  for (const Visit& visit : Walk(menu)) {
    if (visit.entry->kind != Kind::kDropDown) continue;
    std::vector<std::string> shown;
    for (const AuxMenuEntry& child : visit.entry->children)
      shown.push_back(SplitItemText(child.text).visible_text);
    for (const auto& [first, second] : pairs) {
      auto f = std::find(shown.begin(), shown.end(), first);
      auto s = std::find(shown.begin(), shown.end(), second);
      if (f == shown.end() || s == shown.end()) continue;
      ++drop_downs_with_a_pair;
      // Iterators into one vector compare by position, so less means earlier in the drop-down.
      EXPECT_LT(f, s) << visit.entry->text;
    }
  }
  // At least two drop-downs must hold a pair, so the test cannot pass by matching none.
  EXPECT_GE(drop_downs_with_a_pair, 2);
}

}  // namespace
}  // namespace dialvane::ui
