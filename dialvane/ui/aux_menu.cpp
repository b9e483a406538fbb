/*
 * Builds the console window's menu bar as a tree of plain entries and reads commands back out of
 * item texts. Small factories make the entries, and one builder per drop-down puts them together.
 * AuxMenu checks the test SMS number before any builder places it in an AT command line. An item's
 * text holds its description, a gap of blanks and its command, so SplitItemText gets both back
 * from the text alone. MenuCommands walks the tree depth first to collect every command in menu
 * order, and each AuxMenu call builds a fresh tree.
 */
#include "dialvane/ui/aux_menu.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace dialvane::ui {
namespace {

using Kind = AuxMenuEntry::Kind;

// SplitItemText cuts at the first byte equal to this. In UTF-8 the Cyrillic А is the two bytes
// 0xD0 0x90, neither of them 0x41, so it never starts a command; any Latin capital A in a
// description would.
constexpr char kCommandStart = 'A';  // Latin; descriptions use the Cyrillic А instead
// Replaced by '&' only in the built command; the visible text is cut off before the command
// starts.
constexpr char kAmpersandStandIn = '@';
// The built command starts with ETX and ends with CR, the character that ends an AT command line.
constexpr char kEtx = '\x03';
constexpr char kCr = '\r';
// Between a description and its command. Only what comes before the blanks is shown.
constexpr std::string_view kGap = "      ";

// The longest subscriber number a GSM address can hold.
constexpr std::size_t kMaxNumberDigits = 20;

// An item that sends `command` (spelt with "@" for "&"), shown as `description`.
AuxMenuEntry Item(std::string_view description, std::string_view command, int id = 0) {
  // Example: Item("Формат байта", "AT+ICF?") gives "Формат байта      AT+ICF?", which
  // SplitItemText splits back into the description and "\x03AT+ICF?\r". The command must begin
  // with its Latin A, as every "AT" command here does.
  std::string text(description);
  text += kGap;
  text += command;
  return {Kind::kItem, std::move(text), id, {}};
}

// An item without a command: its id alone says what it does.
AuxMenuEntry Plain(std::string text, int id) {
  // The text must hold no Latin capital A, or SplitItemText would read its tail as a command; a
  // selection acts on the id.
  return {Kind::kItem, std::move(text), id, {}};
}

AuxMenuEntry Separator() {
  return {Kind::kSeparator, {}, 0, {}};
}

// A label is greyed and inactive, but CollectCommands still passes its text through SplitItemText,
// so it sends nothing only while it holds no Latin A.
AuxMenuEntry Label(std::string text) {
  return {Kind::kLabel, std::move(text), 0, {}};
}

// The caption is never split into a command; only the children are searched.
AuxMenuEntry DropDown(std::string caption, std::vector<AuxMenuEntry> children) {
  return {Kind::kDropDown, std::move(caption), 0, std::move(children)};
}

bool IsSubscriberNumber(std::string_view number) {
  // Example: "+79000000000" drops its '+' and passes with 11 digits; "+" alone leaves nothing and
  // fails. "++1" keeps a '+' after the single strip and fails the digit test, and 21 digits fail
  // the length limit.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return !number.empty() && number.size() <= kMaxNumberDigits &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The three readings of the modem's port settings share their labels.
AuxMenuEntry PortQueries(std::string caption, const std::string& suffix) {
  // With suffix "?" each item reads the current setting (AT+IPR?); with "=?" it reads the
  // supported range (AT+IPR=?).
  return DropDown(std::move(caption), {
                                          Item("Скорость обмена", "AT+IPR" + suffix),
                                          Item("Формат байта", "AT+ICF" + suffix),
                                          Item("Режим управления потоком", "AT+IFC" + suffix),
                                      });
}

// Commands spelt with '@' here (AT@C0, AT@D2) reach the modem as AT&C0 and AT&D2; those with '%'
// or '+' pass unchanged.
AuxMenuEntry ModemPortSettings() {
  return DropDown("Установить  ( модем )",
                  {
                      DropDown("Скорость обмена",
                               {
                                   Item("auto", "AT+IPR=0"),
                                   Item("300", "AT+IPR=300"),
                                   Item("600", "AT+IPR=600"),
                                   Item("1200", "AT+IPR=1200"),
                                   Item("2400", "AT+IPR=2400"),
                                   Item("4800", "AT+IPR=4800"),
                                   Item("9600", "AT+IPR=9600"),
                                   Item("19200", "AT+IPR=19200"),
                                   Item("38400", "AT+IPR=38400"),
                                   Item("57600", "AT+IPR=57600"),
                                   Item("115200", "AT+IPR=115200"),
                               }),
                      DropDown("Формат байта",
                               {
                                   Item("7N1", "AT+ICF=6,4"),
                                   Separator(),
                                   Item("7O1", "AT+ICF=5,0"),
                                   Item("7E1", "AT+ICF=5,1"),
                                   Item("7M1", "AT+ICF=5,2"),
                                   Item("7S1", "AT+ICF=5,3"),
                                   Separator(),
                                   Item("7N2", "AT+ICF=4,4"),
                                   Separator(),
                                   Item("8N1", "AT+ICF=3,4"),
                                   Separator(),
                                   Item("8O1", "AT+ICF=2,0"),
                                   Item("8E1", "AT+ICF=2,1"),
                                   Item("8M1", "AT+ICF=2,2"),
                                   Item("8S1", "AT+ICF=2,3"),
                                   Separator(),
                                   Item("8N2", "AT+ICF=1,4"),
                               }),
                      // The modem obeys RTS or not; it holds CTS on or drives it by its readiness.
                      DropDown("Режим управления потоком",
                               {
                                   Item("RTS  не  учитывается  /  CTS = 1", "AT+IFC=0,0"),
                                   Item("RTS  учитывается  /  CTS = 1", "AT+IFC=2,0"),
                                   Item("RTS  не  учитывается  /  CTS = готовность", "AT+IFC=0,2"),
                                   Item("RTS  учитывается  /  CTS = готовность", "AT+IFC=2,2"),
                               }),
                      DropDown("Метод управления сигналом  DCD",
                               {
                                   Item("Всегда  включён", "AT@C0"),
                                   Item("По  наличию  несущей", "AT@C1"),
                               }),
                      DropDown("Метод управления сигналом  DSR",
                               {
                                   Item("Всегда  включён", "AT@S0"),
                                   Item("Включён  в  режиме  данных", "AT@S1"),
                               }),
                      DropDown("Метод управления сигналом  RING",
                               {
                                   Item("Уровнем  на  время  звонка", "AT+WRIM=0"),
                                   Item("Импульсами", "AT+WRIM=1"),
                                   Item("Импульсами  ( режим  2,0 )", "AT+WRIM=2,0"),
                               }),
                      DropDown("Вид  реакции   на спад  сигнала  DTR",
                               {
                                   Item("Не  реагировать", "AT@D0"),
                                   Item("Перейти  в  командный  режим", "AT@D1"),
                                   Item("Разорвать  соединение", "AT@D2"),
                               }),
                      DropDown("Вид  реакции  на фронт сигнала  DTR",
                               {
                                   Item("Не  реагировать", "AT%D0"),
                                   Item("Набрать  номер  ( режим  1 )", "AT%D1"),
                                   Item("Набрать  номер  ( режим  2 )", "AT%D2"),
                               }),
                  });
}

// The computer's own port. The ids are the settings the port thread applies: 121 to
// 130 the rates, 131 to 142 the byte formats, 143 to 148 the flow-control modes.
AuxMenuEntry ComputerPortSettings() {
  // Flow-control ids pair up by RTS mode: 143/144 for RTS = 0, 145/146 for RTS = 1, and 147/148
  // for RTS by readiness. The odd id of each pair ignores CTS and the even one honours it, which
  // is why the list runs 143, 145, 147, 144, 146, 148.
  return DropDown(
      "Установить  ( компьютер )",
      {
          DropDown("Скорость обмена",
                   {
                       Plain("300", 121),
                       Plain("600", 122),
                       Plain("1200", 123),
                       Plain("2400", 124),
                       Plain("4800", 125),
                       Plain("9600", 126),
                       Plain("19200", 127),
                       Plain("38400", 128),
                       Plain("57600", 129),
                       Plain("115200 ", 130),
                   }),
          DropDown("Формат байта",
                   {
                       Plain("7N1", 131),
                       Separator(),
                       Plain("7O1", 132),
                       Plain("7E1", 133),
                       Plain("7M1", 134),
                       Plain("7S1", 135),
                       Separator(),
                       Plain("7N2", 136),
                       Separator(),
                       Plain("8N1", 137),
                       Separator(),
                       Plain("8O1", 138),
                       Plain("8E1", 139),
                       Plain("8M1", 140),
                       Plain("8S1", 141),
                       Separator(),
                       Plain("8N2 ", 142),
                   }),
          // CTS ignored first, then honoured.
          DropDown("Режим управления потоком",
                   {
                       Plain("RTS = 0  /  CTS  не  учитывается", 143),
                       Plain("RTS = 1  /  CTS  не  учитывается", 145),
                       Plain("RTS = готовность  к  приёму  /  CTS  не  учитывается", 147),
                       Plain("RTS = 0  /  CTS  учитывается", 144),
                       Plain("RTS = 1  /  CTS  учитывается", 146),
                       Plain("RTS = готовность  к  приёму  /  CTS  учитывается", 148),
                   }),
      });
}

AuxMenuEntry Rs232Menu() {
  // Current and possible readings come first, then the modem's settings, then the computer's, each
  // block set apart by a separator.
  return DropDown("RS232", {
                               PortQueries("Текущие установки", "?"),
                               PortQueries("Возможные установки", "=?"),
                               Separator(),
                               ModemPortSettings(),
                               Separator(),
                               ComputerPortSettings(),
                           });
}

// An unsolicited report the modem can be told to hold back or send again.
AuxMenuEntry Report(std::string caption, std::string_view suppress, std::string_view restore) {
  // The first child always suppresses and the second restores, so callers give the suppress
  // command first, e.g. ATE0 before ATE1.
  return DropDown(std::move(caption), {
                                          Item("Подавить", suppress),
                                          Item("Восстановить", restore),
                                      });
}

// Clears the alarms 16 down to 1, then lists what is left.
std::string ClearAlarmsCommand() {
  // Example result: AT+CALA="",16; +CALA="",15; ... +CALA="",1; +CALA?. The first clause follows
  // "AT" directly and each later one follows "; ", so the whole is one command line of sixteen
  // clears and a final query.
  std::string command = "AT";
  for (int alarm = 16; alarm >= 1; --alarm) {
    if (alarm != 16) command += "; ";
    command += "+CALA=\"\",";
    command += std::to_string(alarm);
  }
  command += "; +CALA?";
  return command;
}

AuxMenuEntry InterfaceMenu() {
  // The label between separators only heads the unsolicited-report group. The "+CNMI" drop-down
  // holds a single item that carries id 40149 as well as its command.
  return DropDown(
      "Interface",
      {
          Report("Эхо  на  команду", "ATE0", "ATE1"),
          Report("Ответ  на  команду", "ATQ1", "ATQ0"),
          DropDown("Формат  ответа  на  команду",
                   {
                       Item("Сокращённый", "ATV0"),
                       Item("Полный", "ATV1"),
                   }),
          DropDown("Формат  рапорта  об  ошибке",
                   {
                       Item("Сокращённый", "AT+CMEE=0"),
                       Item("Полный", "AT+CMEE=1"),
                   }),
          Separator(),
          Label("Случайные  рапорта"),
          Separator(),
          // Each caption names its report code, an A in it spelt with the Cyrillic А.
          DropDown("Формат  рапорта  о  входящем  звонке  ( +CRING )",
                   {
                       Item("Сокращённый", "AT+CRC=0"),
                       Item("Полный", "AT+CRC=1"),
                   }),
          Report("Дополнительный  рапорт  о  входящем звонке  ( +CLIP )", "AT+CLIP=0", "AT+CLIP=1"),
          Report("Рапорт  о  2-ом  звонке  ( +CCWА )", "AT+CCWA=0,0", "AT+CCWA=1,1"),
          Report("Дополнительный  рапорт  при  исходящем  звонке  ( +COLP )", "AT+COLP=0",
                 "AT+COLP=1"),
          Separator(),
          Report("Рапорт  о  типе  соединения  в  режиме  данных  ( +CR )", "AT+CR=0", "AT+CR=1"),
          Report("Рапорт  о  типе  сжатия  ( +DR )", "AT+DR=0", "AT+DR=1"),
          Report("Рапорт  о  скорости  обмена  по  RS232  ( +ILRR )", "AT+ILRR=0", "AT+ILRR=1"),
          Separator(),
          Report("Рапорт  о  зарегистрированности  в  сети  ( +CREG )", "AT+CREG=0", "AT+CREG=2"),
          Report("Рапорт  о  параметрах  соты  ( +CCED )", "AT+CCED=2", "AT+CCED=1"),
          Report("Рапорт  дополнительных  служб  сети  ( +CSSI, +CSSU )", "AT+CSSN=0,0",
                 "AT+CSSN=1,1"),
          Report("Рапорт  о  местных  параметрах  ( +WLOC )", "AT+WLOC=0", "AT+WLOC=2"),
          Report("Рапорт  о  состоянии  счетчика  разговоров  ( +CCCM )", "AT+CAOC=1", "AT+CAOC=2"),
          DropDown("Рапорта  о  получении  SMS-SR  и  CBM  ( +CNMI )",
                   {
                       Item("Подавить", "AT+CNMI=2,1,0,0,0", 40149),
                   }),
          Separator(),
          Report("Рапорт  особый  от  WАVECOM  ( +WIND )", "AT+WIND=0", "AT+WIND=4095"),
          // Either way the battery stops charging.
          DropDown("Рапорт  о  состоянии  батареи  ( +WBCI )",
                   {
                       Item("Подавить  (  + остановить зарядку  )", "AT+WBCM=0,0"),
                       Item("Восстановить  (  + остановить зарядку  )", "AT+WBCM=0,1"),
                   }),
          Report("Рапорт  от  клавиатуры  и  др. периферии  ( +CKEV, +CIEV )", "AT+CMER=0,0,0,0,0",
                 "AT+CMER=0,2,0,2,0"),
          DropDown("Рапорта  от  будильников  ( +CАLА )",
                   {
                       Item("Подавить", ClearAlarmsCommand()),
                   }),
      });
}

// The two "Восстановить  конфигурацию" items look the same and differ only by their commands, ATZ
// and AT&F once '@' is replaced.
AuxMenuEntry ConfigMenu() {
  return DropDown("Config",
                  {
                      Item("Конфигурация  из  RАM", "AT@V0"),
                      Item("Конфигурация  из  EEPROM", "AT@V1"),
                      Item("Конфигурация  от  FАCTORY", "AT@V2"),
                      Separator(),
                      Item("Сохранить  конфигурацию", "AT@W"),
                      Item("Восстановить  конфигурацию", "ATZ"),   // from EEPROM
                      Item("Восстановить  конфигурацию", "AT@F"),  // from the factory settings
                      Separator(),
                      Item("Конфигурация  дополнительная", "AT+WFM=2"),
                      Separator(),
                      DropDown("Набор  символов  для  работы  с  SMS",
                               {
                                   Item("Стандартный", "AT+CSCS=\"PCCP437\""),
                               }),
                      DropDown("Набор  символов  для  работы  с  записной  книжкой",
                               {
                                   Item("Стандартный", "AT+WPCS=\"TRANSPARENT\""),
                               }),
                      Separator(),
                      DropDown("Административные  ограничения  при  вызовах",
                               {
                                   Item("Снять", "AT+CCUG=0"),
                               }),
                      DropDown("Автоматичекий  ответ  на  вызов",
                               {
                                   Item("Подавить", "ATS0=0"),
                               }),
                      DropDown("Поведение  при  исходящем  вызове",
                               {
                                   Item("Стандартное", "AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?"),
                               }),
                      DropDown("Свой  номер  при  исходящем  вызове",
                               {
                                   Item("Афишируется", "AT+CLIR=2"),
                                   Item("Не  афишируется", "AT+CLIR=1"),
                                   Item("По  условиям  подписки", "AT+CLIR=0"),
                               }),
                      Separator(),
                      DropDown("Скорость  обмена  по  радиолинии  в  режиме  данных",
                               {
                                   Item("9600", "AT+CBST=71,0,1"),
                               }),
                      DropDown("Подрежим  работы  в  режиме  данных",
                               {
                                   Item("Данные", "AT+FCLASS=0"),
                                   Item("Факс  класса  1", "AT+FCLASS=1"),
                                   Item("Факс  класса  2", "AT+FCLASS=2"),
                               }),
                      Report("Сжатие  данных  в  режиме  данных", "AT%C0", "AT%C2"),
                      DropDown("Способ  сжатия  данных  в  режиме  данных",
                               {
                                   Item("V.42bis  в  обе  стороны", "AT+DS=3,0,2048,20"),
                               }),
                      DropDown("Параметры  радиолинии  при  непрозрачной  передаче  данных",
                               {
                                   Item("Стандартные", "AT+CRLP=61,61,48,6,1"),
                               }),
                      DropDown("Доп.  парам.  радиолинии  при  непрозрачной  передаче  данных",
                               {
                                   Item("Стандартные", "AT+DOPT=0,0"),
                               }),
                      Separator(),
                      DropDown("Привелегии  по  управлению  аппаратурой  модема",
                               {
                                   Item("Модем  и  компьютер", "AT+CMEC=2,0,0"),
                               }),
                  });
}

// Mostly queries; the two AT+CFUN items stop and restart the modem.
AuxMenuEntry StateMenu() {
  return DropDown("State", {
                               Item("Текущее  состояние", "AT+CPAS"),
                               Separator(),
                               Item("Остановить  модем", "AT+CFUN=0"),
                               Item("Перезапустить  модем", "AT+CFUN=1"),
                               Separator(),
                               DropDown("Датчики  состояния:",
                                        {
                                            Item("Текущие  значения", "AT+CIND?"),
                                            Item("Возможные  значения", "AT+CIND=?"),
                                        }),
                               Separator(),
                               DropDown("Счетчик разговоров",
                                        {
                                            Item("Накопленное  значение", "AT+CACM?"),
                                            Item("Предельное  значение", "AT+CAMM?"),
                                        }),
                               Separator(),
                               Item("Текущие  время  и  дата", "AT+CCLK?"),
                           });
}

AuxMenuEntry CallMenu() {
  // Only the call list carries an id (1); the other items act through their commands alone.
  return DropDown("CALL", {
                              Item("Список  текущих  вызовов", "AT+CLCC", 1),
                              Separator(),
                              Item("Код последней ошибки", "AT+CEER"),
                              Separator(),
                              Item("Поднять трубку", "ATA"),
                              Item("Повесить трубку", "ATH"),
                              Separator(),
                              // Only while a connection is up.
                              Item("Возвратиться  в  режим  ON LINE", "ATO"),
                          });
}

// Sixteen selections of the three storages (read and delete, write and send, receive),
// in four groups: the first storage runs through all four within a group, the second
// alternates SM and ME from group to group, the third is SM for two groups, then ME.
AuxMenuEntry StorageSelection() {
  // Each description is the storage triple itself, which holds no Latin A, so the command starts
  // at AT+CPMS. Example: group 1 with first "ME" gives second "ME" and third "SM", an item
  // "ME","ME","SM" that sends AT+CPMS="ME","ME","SM"; +CPMS? and so selects and then reads back.
  constexpr std::array<std::string_view, 4> kFirst{"SM", "ME", "BM", "SR"};
  std::vector<AuxMenuEntry> items;
  for (int group = 0; group < 4; ++group) {
    // Three separators set the four groups apart, for 19 children in all.
    if (group != 0) items.push_back(Separator());
    const std::string_view second = group % 2 == 0 ? "SM" : "ME";
    const std::string_view third = group < 2 ? "SM" : "ME";
    for (std::string_view first : kFirst) {
      std::string storages = "\"";
      storages.append(first).append("\",\"").append(second).append("\",\"").append(third);
      storages += '"';
      items.push_back(Item(storages, "AT+CPMS=" + storages + "; +CPMS?"));
    }
  }
  return DropDown("Выбрать  память:", std::move(items));
}

// The messages of each status, listed in text mode with the full header.
AuxMenuEntry TextListing(std::string caption, std::string_view character_set) {
  // Example: for "GSM" and the "Все" item the command is AT+CMGF=1; +CSDH=1; +CSCS="GSM";
  // +CMGL="ALL", which sets text mode, the full header and the character set before the listing.
  const std::string prefix =
      "AT+CMGF=1; +CSDH=1; +CSCS=\"" + std::string(character_set) + "\"; +CMGL=";
  return DropDown(std::move(caption), {
                                          Item("Прочитанные", prefix + "\"REC READ\""),
                                          Item("НЕ Прочитанные", prefix + "\"REC UNREAD\""),
                                          Item("Отправленные", prefix + "\"STO SENT\""),
                                          Item("НЕ Отправленные", prefix + "\"STO UNSENT\""),
                                          Item("Все", prefix + "\"ALL\""),
                                      });
}

// A text-mode SMS to the test number; the modem then asks for the text.
std::string TestSmsCommand(std::string_view character_set, const std::string& number) {
  // The number goes between quotes in the command line, and AuxMenu has already refused anything
  // but an optional '+' and digits. Example: "GSM" and "+79000000000" give AT+CMGF=1; +CSCS="GSM";
  // +CSMP=1,167,0,0; +CMGS="+79000000000".
  return "AT+CMGF=1; +CSCS=\"" + std::string(character_set) + "\"; +CSMP=1,167,0,0; +CMGS=\"" +
         number + "\"";
}

AuxMenuEntry SmsMenu(const std::string& test_number) {
  // The PDU listings use numeric statuses in place of the quoted names of text mode: read 1,
  // unread 0, sent 3, unsent 2, all 4.
  return DropDown("SMS",
                  {
                      Item("Текущая  память  для  SMS", "AT+CPMS?"),
                      Item("Возможная  память  для  SMS", "AT+CPMS=?"),
                      StorageSelection(),
                      Separator(),
                      TextListing("Показать  SMS  (  в  PCCP437 - формате  ):", "PCCP437"),
                      TextListing("Показать  SMS  (  в  GSM - формате  ):", "GSM"),
                      TextListing("Показать  SMS  (  в  HEX - формате  ):", "HEX"),
                      DropDown("Показать  SMS  (  в  PDU - формате  ):",
                               {
                                   Item("Прочитанные", "AT+CMGF=0; +CMGL=1"),
                                   Item("НЕ Прочитанные", "AT+CMGF=0; +CMGL=0"),
                                   Item("Отправленные", "AT+CMGF=0; +CMGL=3"),
                                   Item("НЕ Отправленные", "AT+CMGF=0; +CMGL=2"),
                                   Item("Все", "AT+CMGF=0; +CMGL=4"),
                               }),
                      DropDown("Удалить  SMS:",
                               {
                                   Item("Прочитанные", "AT+CMGD=0,1"),
                                   Item("Прочитанные  и  Отправленные", "AT+CMGD=0,2"),
                                   Item("Все,  кроме  НЕ  Прочитанных", "AT+CMGD=0,3"),
                                   Item("Все", "AT+CMGD=0,4"),
                               }),
                      Separator(),
                      DropDown("Параметры  SMS,  набранных  в  GSM  или  HEX - формате:",
                               {
                                   Item("Стандартные", "AT+CSMP=0,0,0,0"),
                               }),
                      DropDown("Параметры  SMS,  отбражённых  в  GSM  или  HEX - формате:",
                               {
                                   Item("Сокращённый", "AT+CSDH=0"),
                                   Item("Полный", "AT+CSDH=1"),
                               }),
                      DropDown("Широковещательные  сообщения",
                               {
                                   Item("Подавить", "AT+CSCB=1"),
                               }),
                      DropDown("SMS  AT - команды  соответствуют  стандарту",
                               {
                                   Item("GSM  07.05  ( Phase  2 )", "AT+CSMS=0"),
                                   Item("GSM  07.05  ( Phase  2+ )", "AT+CSMS=1"),
                               }),
                      Separator(),
                      Item("Тестовое  SMS  в  GSM - формате", TestSmsCommand("GSM", test_number)),
                      Item("Тестовое  SMS  в  HEX - формате", TestSmsCommand("HEX", test_number)),
                  });
}

// One query item for each identity field, none of them with arguments.
AuxMenuEntry IdentMenu() {
  return DropDown("Ident", {
                               Item("Название  изделия", "AT+CGMI"),
                               Item("Дата  выпуска", "AT+WDOP"),
                               Item("Внутренний  серийный  номер", "AT+WMSN"),
                               Item("IMEI", "AT+CGSN"),
                               Item("Версия  аппаратуры", "AT+WHWV"),
                               Item("Диапазоны  частот", "AT+CGMM"),
                               Item("Внутренняя  версия  программы", "AT+WSSW"),
                               Item("Версия  программы", "AT+CGMR"),
                               Item("Поддерживаемые  режимы", "AT+GCAP"),
                               Item("Возможности  передачи  данных", "ATI6"),
                               Item("Возможности  передачи  голоса", "ATI7"),
                               Item("IMSI  SIM-карты", "AT+CIMI"),
                               Item("CCID  SIM-карты", "AT+CCID"),
                           });
}

// Recursion enters a drop-down where it stands, so the result is depth first in menu order. Labels
// are split like items, and separators and captions add nothing.
void CollectCommands(const std::vector<AuxMenuEntry>& menu, std::vector<std::string>& commands) {
  for (const AuxMenuEntry& entry : menu) {
    switch (entry.kind) {
      case Kind::kDropDown:
        CollectCommands(entry.children, commands);
        break;
      case Kind::kItem:
      case Kind::kLabel:
        if (auto command = SplitItemText(entry.text).command) commands.push_back(*command);
        break;
      case Kind::kSeparator:
        break;
    }
  }
}

}  // namespace

// The number is checked before any menu is built, so a bad one throws before any entry exists.
std::vector<AuxMenuEntry> AuxMenu(const std::string& test_sms_number) {
  if (!IsSubscriberNumber(test_sms_number))
    throw std::invalid_argument("Bad test SMS number \"" + test_sms_number +
                                "\": expected an optional \"+\" and 1 to 20 digits");
  // File and Help hold only Plain items, acted on through ids 40001 and 40002.
  return {
      DropDown("File", {Plain("Exit", 40001)}),
      Rs232Menu(),
      InterfaceMenu(),
      ConfigMenu(),
      StateMenu(),
      CallMenu(),
      SmsMenu(test_sms_number),
      IdentMenu(),
      DropDown("Help", {Plain("Аbout", 40002)}),
  };
}

MenuItemCommand SplitItemText(std::string_view text) {
  // Example: "Конфигурация  из  RАM      AT@V0", with the Cyrillic А in RАM, finds the A of AT@V0.
  // The command becomes "\x03AT&V0\r" and the visible text "Конфигурация  из  RАM".
  const std::size_t start = text.find(kCommandStart);
  // Without a Latin A the whole text is visible and nothing is sent.
  if (start == std::string_view::npos) return {std::string(text), std::nullopt};

  std::string command;
  // Two extra bytes make room for the ETX and the CR around the copied tail.
  command.reserve(text.size() - start + 2);
  command += kEtx;
  // Every '@' from the A to the end becomes '&'; bytes before the A are left as they are.
  for (char c : text.substr(start))
    command += c == kAmpersandStandIn ? '&' : c;
  command += kCr;

  // Only the blanks directly before the A are trimmed. If the A is at position 0 the visible text
  // is empty, and if no blank precedes it the text ends at the A.
  std::size_t visible_end = start;
  while (visible_end > 0 && text[visible_end - 1] == ' ')
    --visible_end;
  return {std::string(text.substr(0, visible_end)), std::move(command)};
}

std::vector<std::string> MenuCommands(const std::vector<AuxMenuEntry>& menu) {
  // Each call fills a fresh vector; an empty menu gives an empty result.
  std::vector<std::string> commands;
  CollectCommands(menu, commands);
  return commands;
}

}  // namespace dialvane::ui
