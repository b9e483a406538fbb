// The data call against modem-sim over RFC 2217: what the modem and the station
// receive byte for byte, what the job log shows, what the monitor is told, and the
// hang-up at the end, for every way a call can end.

#include "dialvane/modem/call_to.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dialvane/core/command_language.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/serial/modem_port.h"
#include "tests/dialvane/modem/traced_modem_sim.h"

namespace dialvane {
namespace {

using nlohmann::json;
using testing::DroppedDtrAfterLastByte;
using testing::EventsOf;
using testing::SentToModem;
using testing::TracedModemSim;

constexpr std::uint8_t kCom3 = 2;  // the index of the COM number the modem is mapped to
constexpr char kNumber[] = "+79161234567";

// What the modem must receive to dial kNumber, Ctrl-C first.
const std::string kDial =
    "\x03"
    "ATH; Q0; V1; +CMEE=1; &C1; &S1; &D2; %D0; %C0; +DS=3,0,2048,20; +CBST=71,0,1; "
    "+CRLP=61,61,48,6,1; +DOPT=1,0; +FCLASS=0; +CLIR=2; Q1; +WBHV=0,0; +WBHV=1,0; "
    "+WBHV=2,0; Q0; +WDR=0,1; D+79161234567\r";
// The Escape with which the modem is made ready before the call.
const std::string kEscape = "\x1B";

struct Report {
  std::string name;
  std::vector<std::uint8_t> data;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& report, std::ostream* out) {
  *out << report.name << " [";
  for (const std::uint8_t byte : report.data) {
    static const char kDigits[] = "0123456789abcdef";
    *out << kDigits[byte >> 4] << kDigits[byte & 15];
  }
  *out << "]";
}

// A record as the monitor reads it: the number's length, the number in 15 bytes with
// zeros after it, the 32-bit value little-endian, then `tail`.
std::vector<std::uint8_t> Record(std::uint32_t value, std::string_view tail = {}) {
  const std::string_view number = kNumber;
  std::string record(20, '\0');
  record[0] = static_cast<char>(number.size());
  record.replace(1, number.size(), number);
  for (int i = 0; i < 4; ++i)
    record[16 + i] = static_cast<char>(value >> (8 * i));
  record += tail;
  return {record.begin(), record.end()};
}

// The tail of a call data record: the text as written and the received bytes, each
// with a zero after it.
std::string DataTail(std::string_view text, std::string_view received) {
  std::string tail(text);
  tail += '\0';
  tail += received;
  tail += '\0';
  return tail;
}

std::string Printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x20) shown += c;
  }
  return shown;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
    hex += ' ';
  }
  return hex;
}

json Numbers(json number_entry) {
  return {{"numbers", {{kNumber, std::move(number_entry)}}}};
}

// A station that answers what it is sent and hangs up a while later, long enough
// after its answer for the answer to be read before the line drops.
json Station(json answer) {
  answer["hang_up_delay_ms"] = 2000;
  return answer;
}

class CallTest : public ::testing::Test {
 protected:
  void StartModem(const json& scenario) {
    modem_sim_ = std::make_unique<TracedModemSim>(scenario);
    ASSERT_FALSE(modem_sim_->address().empty()) << "modem-sim did not start";
  }

  // A port without a modem behind it until StartModem and Open.
  std::unique_ptr<ModemPort> MakePort() {
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [this](unsigned number) -> std::string {
      if (number == kCom3 + 1u && modem_sim_) return modem_sim_->address();
      return {};
    };
    return std::make_unique<ModemPort>(std::move(services));
  }

  std::unique_ptr<ModemPort> OpenPort() {
    auto port = MakePort();
    port->OpenPort(kCom3);
    EXPECT_TRUE(port->PortSelected());
    if (port->PortSelected()) port->StartWorking();
    log_.clear();
    reports_.clear();
    return port;
  }

  // The job of a command line, as the command language makes it.
  static CallToJob Job(const std::string& line) {
    const Recognition recognition = RecogniseCommand(line, CommandSource::kMonitor);
    EXPECT_TRUE(recognition.recognised()) << line;
    const auto* job = std::get_if<CallToJob>(&recognition.job);
    return job ? *job : CallToJob{};
  }

  // The job of "Call to" with `request` in its context.
  bool CallTo(ModemPort& port, ModemState& modem, const CallToJob& call, std::uint32_t request) {
    const JobServices services{&port, [this](std::string_view bytes) { log_.append(bytes); },
                               &reports_sink_};
    JobContext job(services, request);
    return dialvane::CallTo(job, modem, call);
  }

  static bool DsrFlowControl(ModemPort& port) {
    PortSettings settings;
    EXPECT_TRUE(port.port().GetSettings(settings));
    return settings.dsr_output_flow || settings.dsr_sensitivity;
  }

  std::unique_ptr<TracedModemSim> modem_sim_;
  MemoryScreen screen_;
  ModemState modem_;
  std::string log_;
  std::vector<Report> reports_;
  const MonitorReports reports_sink_{
      [this](monitorlink::DriverName name, std::span<const std::uint8_t> data, std::uint32_t) {
        reports_.push_back(
            {std::string(monitorlink::kDriverNames[name].name), {data.begin(), data.end()}});
      }};
};

TEST_F(CallTest, TheStationGetsTheDecodedBytesAndTheMonitorTheTextAsWritten) {
  StartModem(Numbers({{"result", "CONNECT 9600"},
                      {"delay_ms", 200},
                      {"station", Station({{"answer_hex", "4f 4b 00 ff 0d 0a"}})}}));
  auto port = OpenPort();

  EXPECT_TRUE(
      CallTo(*port, modem_, Job("Call to +79161234567 ( Pump 3 \t ) , 20000 , AB[0D 0a]"), 7));

  EXPECT_EQ(log_,
            "Call to +79161234567  (  Pump 3  )  ...  < connected >      "
            "\n\nTransmitted: AB[0D 0a]\n\nReceived:    OK\xFF\n\nAborted remotely.   ");
  const std::string answer("OK\0\xFF\r\n", 6);
  EXPECT_EQ(reports_, (std::vector<Report>{
                          {"Connection", Record(7)},
                          {"Exchange", Record(7)},
                          {"CallResults", Record(6, DataTail("AB[0D 0a]", answer))},
                      }));
  EXPECT_TRUE(modem_.connected);
  EXPECT_FALSE(DsrFlowControl(*port));

  const auto events = modem_sim_->Finish();
  const auto stations = EventsOf(events, "station");
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0]["received_hex"], "41420d0a");
  const auto trace = modem_sim_->Trace();
  EXPECT_EQ(Hex(SentToModem(trace)), Hex(kEscape + kDial + "AB\r\n"));
  EXPECT_TRUE(DroppedDtrAfterLastByte(trace));
}

TEST_F(CallTest, AnEmptyGroupSendsNothingAndTheAnswerIsStillAwaited) {
  StartModem(Numbers(
      {{"result", "CONNECT 9600"},
       {"station", {{"trigger", "connect"}, {"answer", "HELLO"}, {"hang_up_delay_ms", 1000}}}}));
  auto port = OpenPort();

  // Request number 0: the monitor hears only the result.
  EXPECT_TRUE(CallTo(*port, modem_, Job("Call to +79161234567 , , []"), 0));

  EXPECT_EQ(log_,
            "Call to +79161234567  ...  < connected >      "
            "\n\nTransmitted: []\n\nReceived:    HELLO\n\nAborted remotely.   ");
  EXPECT_EQ(reports_, (std::vector<Report>{{"CallResults", Record(6, DataTail("[]", "HELLO"))}}));

  const auto events = modem_sim_->Finish();
  const auto stations = EventsOf(events, "station");
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0]["received_hex"], "");
  const auto trace = modem_sim_->Trace();
  EXPECT_EQ(Hex(SentToModem(trace)), Hex(kEscape + kDial));
  EXPECT_TRUE(DroppedDtrAfterLastByte(trace));
}

TEST_F(CallTest, DialFailuresAreReportedWithTheirCodesAndTheLineIsHungUp) {
  struct Case {
    json entry;
    std::string token;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {{{"result", "NO CARRIER"}}, "< no access >      ", 2},
      {{{"result", "NO ANSWER"}}, "< no answer >      ", 3},
      {{{"result", "BUSY"}}, "< busy >           ", 4},
      {{{"result", "CONNECT 9600"}, {"dsr", false}}, "< aborted >        ", 5},
      // Not a speed the stations use: the wait runs into its 60-second limit.
      {{{"result", "CONNECT 19200"}}, "< modem error #3 >", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    StartModem(Numbers(c.entry));
    auto port = OpenPort();
    modem_.connected = true;  // as a former call may have left it

    EXPECT_TRUE(CallTo(*port, modem_, Job("Call to +79161234567 , , AB"), 9));

    EXPECT_EQ(log_, "Call to +79161234567  ...  " + c.token);
    EXPECT_EQ(reports_,
              (std::vector<Report>{{"Connection", Record(9)}, {"CallResults", Record(c.code)}}));
    EXPECT_FALSE(modem_.connected);
    EXPECT_FALSE(DsrFlowControl(*port));
    port.reset();
    modem_sim_->Finish();
    const auto trace = modem_sim_->Trace();
    EXPECT_EQ(Hex(SentToModem(trace)), Hex(kEscape + kDial));
    EXPECT_TRUE(DroppedDtrAfterLastByte(trace));
  }
}

TEST_F(CallTest, EverySpeedOfTheStationsIsAConnection) {
  const std::vector<std::string> speeds{"300", "1200", "1400", "2400", "4800", "9600", "14400"};
  json numbers = json::object();
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    numbers["+7916000000" + std::to_string(i)] = {
        {"result", "CONNECT " + speeds[i]},
        {"station", {{"trigger", "connect"}, {"answer", "x"}, {"hang_up_delay_ms", 1000}}}};
  }
  StartModem({{"numbers", numbers}});
  auto port = OpenPort();
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    SCOPED_TRACE("CONNECT " + speeds[i]);
    log_.clear();
    reports_.clear();
    EXPECT_TRUE(
        CallTo(*port, modem_, Job("Call to +7916000000" + std::to_string(i) + " , , Q"), 0));
    EXPECT_TRUE(modem_.connected);
    EXPECT_NE(log_.find("< connected >      "), std::string::npos) << log_;
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].data[16], 6) << "the code of the receive phase";
  }
}

TEST_F(CallTest, TheReceivePhaseEndsAtHangUpOverflowOrItsTimeLimit) {
  std::string full;
  for (std::size_t i = 0; i < kReceiveCapacity; ++i)
    full += static_cast<char>(i % 256);  // zeros, control bytes and 0xFF among them
  const std::string one_more = full + "\x5A";

  struct Case {
    std::string what;
    std::string answer;
    std::string then;
    std::string wait_ms;
    std::uint32_t code;
    std::string stored;
    std::string end;
  };
  const std::vector<Case> cases{
      {"as much as fits, then the hang-up", full, "hang_up", "99999", 6, full,
       "\n\nAborted remotely.   "},
      // The station keeps the line: only the overflow ends the call before its limit.
      {"one byte more", one_more, "keep", "99999", 8, full, "\n\nAborted by overflow."},
      {"the line is kept", "HELLO", "keep", "20000", 7, "HELLO", "\n\nAborted by time out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartModem(Numbers({{"result", "CONNECT 9600"},
                        {"station", Station({{"answer_hex", Hex(c.answer)}, {"then", c.then}})}}));
    auto port = OpenPort();

    EXPECT_TRUE(CallTo(*port, modem_, Job("Call to +79161234567 , " + c.wait_ms + " , REQ"), 0));

    EXPECT_EQ(log_,
              "Call to +79161234567  ...  < connected >      \n\nTransmitted: REQ"
              "\n\nReceived:    " +
                  Printable(c.stored) + c.end);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].name, "CallResults");
    EXPECT_TRUE(reports_[0].data == Record(c.code, DataTail("REQ", c.stored)))
        << "code " << int{reports_[0].data[16]} << ", " << reports_[0].data.size() << " bytes";
    port.reset();
    const auto events = modem_sim_->Finish();
    const auto stations = EventsOf(events, "station");
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0]["received_hex"], "524551");
    EXPECT_TRUE(DroppedDtrAfterLastByte(modem_sim_->Trace()));
  }
}

TEST_F(CallTest, AModemThatIsNotReadyIsReportedAndNothingIsDialled) {
  // No port at all.
  auto unopened = MakePort();
  EXPECT_TRUE(CallTo(*unopened, modem_, Job("Call to +79161234567 ( Pump 3 ) , , AB"), 5));
  EXPECT_EQ(log_, "Call to +79161234567  (  Pump 3  )  ...  < no port selected >");
  EXPECT_EQ(reports_, (std::vector<Report>{{"CallResults", Record(1)}}));

  // A port whose modem failed its initialisation.
  StartModem(Numbers({{"result", "CONNECT 9600"}}));
  auto port = OpenPort();
  modem_.error_text = "< modem error #14 >";
  EXPECT_TRUE(CallTo(*port, modem_, Job("Call to +79161234567 , , AB"), 5));
  EXPECT_EQ(log_, "Call to +79161234567  ...  < modem error #14 >");
  EXPECT_EQ(reports_, (std::vector<Report>{{"CallResults", Record(1)}}));
  port.reset();
  const auto events = modem_sim_->Finish();
  EXPECT_TRUE(EventsOf(events, "dial").empty());
  const auto trace = modem_sim_->Trace();
  EXPECT_EQ(SentToModem(trace), "");
  EXPECT_FALSE(DroppedDtrAfterLastByte(trace)) << "no hang-up without a call";
}

}  // namespace
}  // namespace dialvane
