// The modem initialisation against modem-sim over RFC 2217, on a small time scale: a
// modem at the working setting, one left at 9600 bit/s that only the baud-rate tuning
// reaches, one that never answers, one that holds CTS off, one whose reply comes
// after the restart phase's deadline, and ones that answer a step differently. What
// the modem received is read from modem-sim's events and its byte trace; what the
// operator saw, from the two consoles.

#include "dialvane/modem/init_modem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/port_jobs.h"
#include "dialvane/modem/prepare_modem.h"
#include "support/modem_sim_process.h"

namespace dialvane {
namespace {

using nlohmann::json;

// Bytes the computer sent while its port had one line setting ("9600 8N1").
struct SentAtSetting {
  std::string setting;
  std::string bytes;
};

// modem-sim with its byte trace, so that a test sees the line settings the computer
// chose and what it sent at each.
class TracedModem {
 public:
  explicit TracedModem(const json& scenario) : modem_(scenario, /*traced=*/true) {}

  const std::string& address() const { return modem_.address(); }

  // The command lines the modem understood, in order, once it has been quiet a moment.
  std::vector<std::string> CommandLines() {
    std::vector<std::string> lines;
    for (const json& event : modem_.EventsSoFar()) {
      if (event.value("event", "") == "command") lines.push_back(event.value("line", ""));
    }
    return lines;
  }

  // What the computer sent, cut where its line setting changed; settings it sent
  // nothing at are left out.
  std::vector<SentAtSetting> SentBySetting() const {
    std::vector<SentAtSetting> sent;
    std::ifstream file(modem_.trace_path());
    std::string line;
    std::string setting = "?";
    while (std::getline(file, line)) {
      std::istringstream words(line);
      std::string seconds;
      std::string what;
      std::string detail;
      words >> seconds >> what >> detail;
      if (what == "computer" && detail == "format") {
        std::string rate;
        std::string format;
        words >> rate >> format;
        setting = rate + " " + format;
      } else if (what == "computer>modem") {
        if (sent.empty() || sent.back().setting != setting) sent.push_back({setting, ""});
        // "03 41 54 0d  |.AT.|": hex pairs up to the text column.
        std::istringstream pairs(line.substr(seconds.size() + what.size() + 2));
        std::string pair;
        while (pairs >> pair && pair.size() == 2 && pair[0] != '|') {
          sent.back().bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
        }
      }
    }
    return sent;
  }

 private:
  dialvane::testing::ModemSimProcess modem_;
};

// A MemoryScreen that also keeps the high-level console's bottom line as it was each
// time the writer moved back along it or cleared it, which is where progress texts
// are overwritten. Repeats in a row are kept once.
class ProgressScreen final : public Screen {
 public:
  void WriteCharacter(Console console, char character) override {
    memory.WriteCharacter(console, character);
  }
  std::uint32_t Column(Console console) override { return memory.Column(console); }
  void SetColumn(Console console, std::uint32_t column) override {
    Snapshot(console);
    memory.SetColumn(console, column);
  }
  void ClearToEndOfLine(Console console) override {
    Snapshot(console);
    memory.ClearToEndOfLine(console);
  }
  void SetColours(int control, Colour text, Colour background) override {
    memory.SetColours(control, text, background);
  }
  void SetText(int control, std::string_view text) override { memory.SetText(control, text); }

  std::string BottomLine(Console console) const { return memory.Lines(console).back(); }
  std::string Text(Console console) const {
    std::string text;
    for (const std::string& line : memory.Lines(console))
      text += line + "\n";
    return text;
  }

  MemoryScreen memory;
  std::vector<std::string> high_level_progress;

 private:
  void Snapshot(Console console) {
    if (console != Console::kHighLevel) return;
    std::string line = BottomLine(console);
    if (high_level_progress.empty() || high_level_progress.back() != line) {
      high_level_progress.push_back(std::move(line));
    }
  }
};

std::string Percent(const char* format, int percent) {
  char text[64];
  std::snprintf(text, sizeof text, format, percent);
  return text;
}

// The high-level console's line while a phase counts from `first` to `last`.
std::vector<std::string> ProgressLines(const std::string& heading, const char* format, int first,
                                       int last) {
  std::vector<std::string> lines;
  for (int percent = first; percent <= last; ++percent)
    lines.push_back(heading + Percent(format, percent));
  return lines;
}

// A line as MemoryScreen lists it: without its trailing blanks.
std::string Shown(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Reports every row that differs, not only the first.
void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>",
              i < expected.size() ? expected[i] : "<unexpected>")
        << "row " << i;
  }
}

// Every command line a good initialisation gives the modem, exactly as sent.
const std::vector<std::string>& GoodRunCommands() {
  static const std::vector<std::string> lines{
      "ATH;E0;Q1;V1;+CMEE=1",
      "AT+IPR=115200;+IPR?",
      "AT+ICF=3,4;+ICF?",
      "AT+IFC=2,2;+IFC?",
      "AT+CGCLASS=\"B\"",
      "AT&W; +CFUN=1",
      "ATE0;Q1;V1;+CMEE=1;+CPAS",
      "AT+CRC=1          ; +CRC?",
      "AT+CCWA=0         ; +CCWA?",
      "AT+CR=0           ; +CR?",
      "AT+DR=0           ; +DR?",
      "AT+ILRR=0         ; +ILRR?",
      "AT+CREG=0         ; +CREG?",
      "AT+CSSN=0,0       ; +CSSN?",
      "AT+CAOC=1         ; +CAOC?",
      "AT+CNMI=2,1,0,0,0 ; +CNMI?",
      "AT+WIND=0         ; +WIND?",
      "AT+WBCM=0,0       ; +WBCM?",
      "AT+CMER=0,0,0,0,0 ; +CMER?",
      "AT+CSCS=\"PCCP437\";+CSCS?",
      "AT+CCUG=0,0,0     ; +CCUG?",
      "AT+CBST=71,0,1    ; +CBST?",
      "AT+FCLASS=0       ; +FCLASS?",
      "AT+DS=3,0,2048,20 ; +DS?",
      "AT+CMEC=2,0,0     ; +CMEC?",
      "AT+CSMP=1,167,0,0 ; +CSMP?",
      "AT+CSDH=1         ; +CSDH?",
      "AT+CSMS=0         ; +CSMS?",
      "AT+CRLP=61,61,48,6,1; +CRLP?",
      "AT+CPMS=\"SM\",\"SM\",\"SM\"; +CPMS?",
      "AT+WPCS=\"TRANSPARENT\"; +WPCS?",
      "AT+WBHV=0,0; +WBHV=1,0; +WBHV=2,0; +WBHV?",
      "ATS0=0; %C0; +DOPT=0,0; +CCED=2; +CSCB=1; +CLIP=0; +COLP=0; +CLIR=2; +CALA=\"\",16; "
      "+CALA=\"\",15; +CALA=\"\",14; +CALA=\"\",13; +CALA=\"\",12; +CALA=\"\",11; "
      "+CALA=\"\",10; +CALA=\"\",9; +CALA=\"\",8; +CALA=\"\",7; +CALA=\"\",6; +CALA=\"\",5; "
      "+CALA=\"\",4; +CALA=\"\",3; +CALA=\"\",2; +CALA=\"\",1",
      "ATE1; Q0; &W; +CGMI",
  };
  return lines;
}

constexpr std::uint8_t kCom3 = 2;
constexpr std::uint8_t kCom4 = 3;
const std::string kSwitchCommand =
    "\x03"
    "AT+IPR=115200;+ICF=3,4\r";

class InitModemTest : public ::testing::Test {
 protected:
  // The modem behind COM3 (and a second one behind COM4).
  void StartModems(const json& com3, const json& com4 = nullptr) {
    com3_ = std::make_unique<TracedModem>(com3);
    ASSERT_FALSE(com3_->address().empty()) << "modem-sim did not start";
    if (!com4.is_null()) {
      com4_ = std::make_unique<TracedModem>(com4);
      ASSERT_FALSE(com4_->address().empty()) << "modem-sim did not start";
    }
  }

  std::unique_ptr<ModemPort> MakePort() {
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [this](unsigned number) -> std::string {
      if (number == kCom3 + 1u && com3_) return com3_->address();
      if (number == kCom4 + 1u && com4_) return com4_->address();
      return {};
    };
    return std::make_unique<ModemPort>(std::move(services));
  }

  // The context of a job on `port`. The job log shows in the high-level console, as the
  // history writer shows it.
  JobServices JobsOn(ModemPort& port) {
    return {&port,
            [this](std::string_view bytes) {
              log_.append(bytes);
              screen_.WriteText(Console::kHighLevel, bytes);
            },
            &reports_sink_};
  }
  void SelectPortAndInitModem(ModemPort& port, std::uint8_t index) {
    const JobServices services = JobsOn(port);
    JobContext job(services, 0);
    dialvane::SelectPortAndInitModem(job, &initializer_, index);
  }
  void InitModemOnPort(ModemPort& port) {
    const JobServices services = JobsOn(port);
    JobContext job(services, 0);
    dialvane::InitModemOnPort(job, &initializer_);
  }
  bool PrepareModem(ModemPort& port, bool reset) {
    const JobServices services = JobsOn(port);
    JobContext job(services, 0);
    return dialvane::PrepareModem(job, modem_, reset);
  }

  void ClearRecords() {
    log_.clear();
    reports_.clear();
    screen_.high_level_progress.clear();
  }

  bool LowLevelHasLine(const std::string& line) const {
    for (const std::string& shown : screen_.memory.Lines(Console::kLowLevel)) {
      if (shown == line) return true;
    }
    return false;
  }

  std::unique_ptr<TracedModem> com3_;
  std::unique_ptr<TracedModem> com4_;
  ProgressScreen screen_;
  ModemState modem_;
  ModemInitializer initializer_{modem_};
  std::string log_;
  std::vector<std::string> reports_;
  const MonitorReports reports_sink_{
      [this](monitorlink::DriverName name, std::span<const std::uint8_t> data, std::uint32_t) {
        reports_.emplace_back(monitorlink::kDriverNames[name].name);
        EXPECT_TRUE(data.empty()) << reports_.back();
      }};
};

TEST_F(InitModemTest, AModemAtTheWorkingSettingIsInitialisedWithoutTuningTheBaudRate) {
  StartModems(json::object());
  modem_.error_text = "< modem error #12 >";  // left by an earlier, failed run
  auto port = MakePort();
  SelectPortAndInitModem(*port, kCom3);

  EXPECT_EQ(log_, "Select Port com3:  ...  < OK >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusOK"});
  EXPECT_EQ(modem_.error_text, "");

  // The restart's progress overwrites itself after the heading, then is erased for
  // the result.
  const std::string heading = "Select Port com3:  ...  ";
  std::vector<std::string> progress{Shown(heading)};
  Append(progress, ProgressLines(heading, "< Modem restarting: %02d%% >", 1, 100));
  ExpectLines(screen_.high_level_progress, progress);
  EXPECT_EQ(screen_.BottomLine(Console::kHighLevel), heading + "< OK >");

  const std::string low_level = screen_.Text(Console::kLowLevel);
  EXPECT_TRUE(LowLevelHasLine("Modem restarting  ...  < 100% >")) << low_level;
  EXPECT_EQ(low_level.find("Baud rate tuning"), std::string::npos) << low_level;
  // Replies of the echoed steps are traced; the port tuning and the first setting are
  // not.
  EXPECT_TRUE(LowLevelHasLine("<CR><LF>  +CRC: 1")) << low_level;
  EXPECT_TRUE(LowLevelHasLine("<CR><LF>  +WBHV: 2,0")) << low_level;
  EXPECT_TRUE(LowLevelHasLine("<CR><LF>   WAVECOM MODEM")) << low_level;
  EXPECT_EQ(low_level.find("+CPAS"), std::string::npos) << low_level;
  EXPECT_EQ(low_level.find("+IPR"), std::string::npos) << low_level;

  // Again on the open port, now with a modem that echoes and gives result codes, and
  // with the port's reader armed by the first run.
  ClearRecords();
  InitModemOnPort(*port);
  EXPECT_EQ(log_, "Init Modem  ...  < OK >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusOK"});
  EXPECT_TRUE(PrepareModem(*port, true));

  std::vector<std::string> commands = GoodRunCommands();
  Append(commands, GoodRunCommands());
  ExpectLines(com3_->CommandLines(), commands);
  // Only the working setting was ever used.
  for (const SentAtSetting& sent : com3_->SentBySetting())
    EXPECT_EQ(sent.setting, "115200 8N1");
}

TEST_F(InitModemTest, AModemLeftAt9600IsReachedByTheBaudRateTuning) {
  StartModems({{"modem", {{"ipr", 9600}}}});
  auto port = MakePort();
  SelectPortAndInitModem(*port, kCom3);

  EXPECT_EQ(log_, "Select Port com3:  ...  < OK >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusOK"});
  EXPECT_EQ(modem_.error_text, "");

  // The switch command went out at every line setting, fastest first, and nothing
  // else did in between.
  std::vector<std::string> expected_settings;
  for (const char* rate :
       {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "600", "300"}) {
    for (const char* bits : {"8", "7"}) {
      for (const char* parity : {"N", "O", "E", "M", "S"})
        expected_settings.push_back(std::string(rate) + " " + bits + parity + "1");
    }
  }
  const std::vector<SentAtSetting> sent = com3_->SentBySetting();
  std::vector<std::string> switched_at;
  for (const SentAtSetting& piece : sent) {
    for (std::size_t at = piece.bytes.find(kSwitchCommand); at != std::string::npos;
         at = piece.bytes.find(kSwitchCommand, at + 1)) {
      switched_at.push_back(piece.setting);
    }
  }
  ExpectLines(switched_at, expected_settings);
  ASSERT_EQ(sent.size(), expected_settings.size() + 1);
  for (std::size_t i = 1; i + 1 < sent.size(); ++i)
    EXPECT_EQ(sent[i].bytes, kSwitchCommand) << sent[i].setting;
  // The first port tuning got as far as its first question, in vain.
  EXPECT_EQ(sent.front().bytes,
            "\x1B\x03"
            "ATH;E0;Q1;V1;+CMEE=1\rAT+IPR=115200;+IPR?\r" +
                kSwitchCommand);
  EXPECT_EQ(sent.back().setting, "115200 8N1");
  EXPECT_TRUE(
      sent.back().bytes.starts_with("\x1B\x03"
                                    "ATH;E0;Q1;V1;+CMEE=1\r"));

  // The modem understood the switch at its own setting, then the second port tuning.
  std::vector<std::string> commands{"AT+IPR=115200;+ICF=3,4"};
  Append(commands, GoodRunCommands());
  ExpectLines(com3_->CommandLines(), commands);

  EXPECT_TRUE(LowLevelHasLine("Baud rate tuning  ...  < 100% >"))
      << screen_.Text(Console::kLowLevel);
  EXPECT_TRUE(LowLevelHasLine("Modem restarting  ...  < 100% >"))
      << screen_.Text(Console::kLowLevel);
  const std::string heading = "Select Port com3:  ...  ";
  std::vector<std::string> progress{Shown(heading)};
  Append(progress, ProgressLines(heading, "< Baud rate tuning: %02d%% >", 0, 99));
  progress.push_back(Shown(heading));
  Append(progress, ProgressLines(heading, "< Modem restarting: %02d%% >", 1, 100));
  ExpectLines(screen_.high_level_progress, progress);
  EXPECT_EQ(screen_.BottomLine(Console::kHighLevel), heading + "< OK >");
}

TEST_F(InitModemTest, AModemThatNeverAnswersStopsEveryJobUntilAnInitialisationSucceeds) {
  StartModems({{"modem", {{"silent", true}}}}, json::object());
  auto port = MakePort();
  SelectPortAndInitModem(*port, kCom3);

  const std::string heading = "Select Port com3:  ...  ";
  EXPECT_EQ(log_, heading + "< modem error #11 >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
  EXPECT_EQ(modem_.error_text, "< modem error #11 >");
  // The tuning's progress is erased; the low-level console never reached 100%.
  std::vector<std::string> progress{Shown(heading)};
  Append(progress, ProgressLines(heading, "< Baud rate tuning: %02d%% >", 0, 99));
  progress.push_back(Shown(heading));
  ExpectLines(screen_.high_level_progress, progress);
  EXPECT_EQ(screen_.BottomLine(Console::kHighLevel), heading + "< modem error #11 >");
  EXPECT_TRUE(LowLevelHasLine("Baud rate tuning  ...  < 99% >"))
      << screen_.Text(Console::kLowLevel);

  for (const bool reset : {false, true}) {
    ClearRecords();
    EXPECT_FALSE(PrepareModem(*port, reset));
    EXPECT_EQ(log_, "< modem error #11 >");
  }

  ClearRecords();
  SelectPortAndInitModem(*port, kCom4);
  EXPECT_EQ(log_, "Select Port com4:  ...  < OK >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusOK"});
  EXPECT_EQ(modem_.error_text, "");
  ClearRecords();
  EXPECT_TRUE(PrepareModem(*port, true));
  EXPECT_EQ(log_, "");
}

TEST_F(InitModemTest, AWriteTheModemHoldsBackFailsTheProcedureAtOnce) {
  // CTS held off: with hardware flow control no byte leaves the port, neither in the
  // port tuning nor at the first setting of the baud-rate tuning.
  StartModems({{"modem", {{"cts", false}}}});
  auto port = MakePort();
  SelectPortAndInitModem(*port, kCom3);

  const std::string heading = "Select Port com3:  ...  ";
  EXPECT_EQ(log_, heading + "< modem error #10 >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
  EXPECT_EQ(modem_.error_text, "< modem error #10 >");
  ExpectLines(screen_.high_level_progress, {Shown(heading), heading + "< Baud rate tuning: 00% >"});
  EXPECT_EQ(screen_.BottomLine(Console::kHighLevel), heading + "< modem error #10 >");
  EXPECT_TRUE(com3_->CommandLines().empty());
}

TEST_F(InitModemTest, AReplyAfterTheRestartPhasesDeadlineFailsTheStepInProgress) {
  // Each reply alone comes well within the 60 s of the phase; the second one ends
  // after it, counted from before the restart.
  StartModems({{"modem",
                {{"answers",
                  {{"+CPAS", {{"lines", {"+CPAS: 0"}}, {"delay_ms", 25000}}},
                   {"+CRC?", {{"lines", {"+CRC: 1"}}, {"delay_ms", 25000}}}}}}}});
  auto port = MakePort();
  SelectPortAndInitModem(*port, kCom3);

  EXPECT_EQ(log_, "Select Port com3:  ...  < modem error #15 >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
  EXPECT_EQ(modem_.error_text, "< modem error #15 >");
  const std::vector<std::string> commands = com3_->CommandLines();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "AT+CRC=1          ; +CRC?");
}

TEST_F(InitModemTest, AStepAnsweredDifferentlyFailsWithItsNumber) {
  struct Case {
    const char* what;
    json modem;
    const char* token;
    const char* last_command;
  };
  const Case cases[] = {
      {"another bearer service",
       {{"answers", {{"+CBST?", {{"lines", {"+CBST: 7,0,1"}}}}}}},
       "< modem error #29 >",
       "AT+CBST=71,0,1    ; +CBST?"},
      {"another maker",
       {{"identity", " OTHER MODEM"}},
       "< modem error #255 >",
       "ATE1; Q0; &W; +CGMI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearRecords();
    StartModems({{"modem", c.modem}});
    auto port = MakePort();
    SelectPortAndInitModem(*port, kCom3);
    EXPECT_EQ(log_, std::string("Select Port com3:  ...  ") + c.token);
    EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
    EXPECT_EQ(modem_.error_text, c.token);
    // Nothing after the failing step.
    const std::vector<std::string> commands = com3_->CommandLines();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), c.last_command);
  }
}

}  // namespace
}  // namespace dialvane
