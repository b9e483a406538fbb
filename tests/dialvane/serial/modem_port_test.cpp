// The port primitives and the low-level processor against modem-sim over RFC 2217:
// opening and failing to open, the trace of what the modem says, the line events
// through a call, the DTR hang-up with and without the modem letting go, the input
// discard, and low-level writes that succeed, find no port, or are held by CTS. And
// a local tty (one end of a socat pty pair) through the same primitives.

#include "dialvane/serial/modem_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/modem/port_jobs.h"
#include "dialvane/serial/low_level_processor.h"
#include "support/modem_sim_process.h"
#include "tests/dialvane/serial/socat_pty_pair.h"
#include "tests/dialvane/sync/signal_probe.h"

namespace dialvane {
namespace {

using nlohmann::json;
using testing::IsSignalled;
using testing::ModemSimProcess;

// Select takes this zero-based index, while address_of is asked for the one-based COM number, so
// index 2 reaches the modem as number 3 and save_port_number records 3.
constexpr std::uint8_t kCom3 = 2;  // the index of the COM number the modem is mapped to

// A call the modem connects and keeps until the computer hangs up.
json CallScenario(json modem = json::object()) {
  // The caller's `modem` object is passed through as the simulator's modem settings, so a test can
  // add keys such as cts or hold_lines_ms. The one number answers CONNECT 9600 after a delay, and
  // its station sends HELLO on connect and keeps the line.
  return {{"modem", modem},
          {"numbers",
           {{"+79990000001",
             {{"result", "CONNECT 9600"},
              {"delay_ms", 200},
              {"station", {{"trigger", "connect"}, {"answer", "HELLO\r\n"}, {"then", "keep"}}}}}}}};
}

// Each test starts modem-sim or a pty pair as it needs, makes ports whose COM numbers map to fixed
// addresses, and runs the port jobs through services that record the job log, the reports and the
// operator's notes. The callbacks, Log and ClearRecords take mutex_ around those records.
class ModemPortTest : public ::testing::Test {
 protected:
  void StartModem(const json& scenario = json::object()) {
    // An empty address means the simulator process did not come up, so no port could reach it.
    modem_ = std::make_unique<ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty()) << "modem-sim did not start";
  }

  std::unique_ptr<ModemPort> MakePort() {
    ModemPortServices services;
    services.screen = &screen_;
    // Any other number answers an empty address. Index 0, for example, asks for number 1, gets
    // nothing, and produces the "no device is mapped" note. Number 3 maps to the modem only once
    // StartModem ran, and number 6 only once the pty pair exists.
    services.address_of = [this](unsigned number) -> std::string {
      if (number == kCom3 + 1u && modem_) return modem_->address();
      if (number == 4) return "rfc2217://127.0.0.1:1";  // nobody listens there
      if (number == 5) return "/dev/null";              // not a serial line
      if (number == 6 && pty_) return pty_->near();     // a local tty: one end of a socat pair
      return {};
    };
    // Set only when a selection succeeds far enough for the port to store its number; the first
    // test expects 3 after selecting index 2.
    services.save_port_number = [this](unsigned number) { saved_number_ = number; };
    return std::make_unique<ModemPort>(std::move(services));
  }

  // The jobs of "Select Port" and "Init Modem" on the port alone, without a modem
  // initialisation.
  JobServices JobsOn(ModemPort& port) {
    // The members follow JobServices' order: the port, the job log sink, the reports sink and the
    // notes sink. Bytes are appended with no separator, so Log() is compared as one whole string.
    return {&port,
            [this](std::string_view bytes) {
              std::lock_guard lock(mutex_);
              log_.append(bytes);
            },
            &reports_sink_,
            [this](std::string_view line) {
              std::lock_guard lock(mutex_);
              notes_.emplace_back(line);
            }};
  }
  void Select(ModemPort& port, std::uint8_t index) {
    // Services and context are made per call, but the records are not cleared here; tests that
    // select more than once call ClearRecords between selections.
    const JobServices services = JobsOn(port);
    JobContext job(services, 0);
    SelectPortAndInitModem(job, nullptr, index);
  }
  void InitModem(ModemPort& port) {
    const JobServices services = JobsOn(port);
    JobContext job(services, 0);
    InitModemOnPort(job, nullptr);
  }

  std::string LowLevelText() const {
    // A newline follows every console line, so one search can span several lines, as in the
    // echo-and-answer layout checked below.
    std::string text;
    for (const std::string& line : screen_.Lines(Console::kLowLevel))
      text += line + "\n";
    return text;
  }

  // Lets the port consume and trace what arrives until the low-level console shows
  // `text`, for at most a few seconds.
  bool PauseUntilShown(ModemPort& port, std::string_view text) {
    // The check comes before each 100 ms pause, so text that is already shown returns at once.
    // Pause, rather than a plain sleep, lets the port keep consuming and tracing what arrives.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (LowLevelText().find(text) != std::string::npos) return true;
      port.Pause(100);
    }
    return false;
  }

  void ClearRecords() {
    std::lock_guard lock(mutex_);
    log_.clear();
    reports_.clear();
    notes_.clear();
  }

  std::string Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::unique_ptr<ModemSimProcess> modem_;
  std::unique_ptr<testing_pty::SocatPtyPair> pty_;
  MemoryScreen screen_;
  std::mutex mutex_;
  std::string log_;
  std::vector<std::string> reports_;
  std::vector<std::string> notes_;  // the operator's lines
  // Only the driver's name is kept. Any report that carries data fails the test at the point where
  // it is reported.
  const MonitorReports reports_sink_{
      [this](monitorlink::DriverName name, std::span<const std::uint8_t> data, std::uint32_t) {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(monitorlink::kDriverNames[name].name);
        EXPECT_TRUE(data.empty());
      }};
  unsigned saved_number_ = 0;
};

TEST_F(ModemPortTest, SelectPortOpensTheModemTracesItsAnswerAndShowsTheIdleLines) {
  StartModem();
  auto port = MakePort();
  Select(*port, kCom3);
  // A successful selection leaves nothing after the dots, whereas each failure appends a token
  // there.
  EXPECT_EQ(Log(), "Select Port com3:  ...  ");
  EXPECT_EQ(saved_number_, 3u);
  ASSERT_TRUE(port->PortSelected());
  EXPECT_TRUE(reports_.empty());

  port->WritePort("AT\r");
  ASSERT_TRUE(PauseUntilShown(*port, "OK")) << LowLevelText();
  // Echo and answer, as the trace lays them out.
  EXPECT_NE(LowLevelText().find("          AT\n<CR>\n--------\n<CR><LF>  OK\n<CR><LF>"),
            std::string::npos)
      << LowLevelText();

  // An idle modem keeps DSR and DCD off (DSR only rises in a call).
  EXPECT_TRUE(IsSignalled(port->line.dsr_off.Handle()));
  EXPECT_TRUE(IsSignalled(port->line.rlsd_off.Handle()));
  EXPECT_TRUE(IsSignalled(port->line.both_off.Handle()));
  EXPECT_TRUE(IsSignalled(port->line.any_off.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.dsr_on.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.rlsd_on.Handle()));
}

TEST_F(ModemPortTest, PortsThatDoNotOpenAreLoggedAndReported) {
  StartModem();
  // The holder keeps COM3 open through the loop, so the COM3 case finds the simulator already
  // serving a client and gets "< port busy >".
  auto holder = MakePort();
  Select(*holder, kCom3);
  ASSERT_TRUE(holder->PortSelected());

  // The job log keeps its token; the operator's line names the device and the reason.
  struct Case {
    std::uint8_t index;
    std::string token;
    std::string note;
  };
  const std::vector<Case> cases{
      // COM1: no device behind it
      {0, "< port not found >",
       "cannot open COM1: no device is mapped to it ([PortMap] of the config file)"},
      // COM4: nobody listens at its address
      {3, "< port not found >", "cannot open rfc2217://127.0.0.1:1: Connection refused"},
      // COM3: the other port holds the modem
      {kCom3, "< port busy >",
       "cannot open " + modem_->address() +
           ": the server turned the connection away (is another client using the port?)"},
      // COM5: not a terminal (ENOTTY)
      {4, "< port opening error #25 >", "cannot open /dev/null: it is not a serial device"},
  };
  // Each case uses a fresh port and cleared records, so exactly one ModemStatusError report and
  // one note are expected per failed open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + " for COM" + std::to_string(c.index + 1));
    ClearRecords();
    auto port = MakePort();
    Select(*port, c.index);
    EXPECT_FALSE(port->PortSelected());
    EXPECT_EQ(Log(), "Select Port com" + std::to_string(c.index + 1) + ":  ...  " + c.token);
    EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
    EXPECT_EQ(notes_, std::vector<std::string>{c.note});
  }

  // Init Modem without a port says so and reports it.
  ClearRecords();
  // This port never opened a device, so the job stops at once. It reports the error but names no
  // device in a note.
  auto unopened = MakePort();
  InitModem(*unopened);
  EXPECT_EQ(Log(), "Init Modem  ...  < no port selected >");
  EXPECT_EQ(reports_, std::vector<std::string>{"ModemStatusError"});
  EXPECT_TRUE(notes_.empty());
}

TEST_F(ModemPortTest, LineEventsFollowTheCallAndAbortCallHangsUp) {
  StartModem(CallScenario());
  auto port = MakePort();
  Select(*port, kCom3);
  ASSERT_TRUE(port->PortSelected());

  // ReadPort after each character keeps the reader draining the modem's answer while waiting for
  // DCD. Only rlsd_on ends the loop, and the timer firing fails the test with the trace attached.
  port->WritePort("ATD+79990000001\r");
  port->port_timer.Start(10000);
  for (;;) {
    const WaitHandle ready = port->WaitFor(port->CharacterReady(), port->line.rlsd_on.Handle(),
                                           port->port_timer.Handle());
    ASSERT_NE(ready, port->port_timer.Handle()) << "no carrier came\n" << LowLevelText();
    if (ready == port->line.rlsd_on.Handle()) break;
    port->ReadPort();
  }
  EXPECT_TRUE(IsSignalled(port->line.dsr_on.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.dsr_off.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.rlsd_off.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.both_off.Handle()));
  EXPECT_FALSE(IsSignalled(port->line.any_off.Handle()));

  // A hang_up_result of 1 together with both_off as the last wait means DTR's drop made the modem
  // release both DSR and DCD. The simulator's event record confirms it saw the hangup.
  port->AbortCall();
  EXPECT_EQ(port->hang_up_result, 1);
  EXPECT_EQ(port->last_wait_result, port->line.both_off.Handle());
  EXPECT_TRUE(IsSignalled(port->line.both_off.Handle()));
  EXPECT_TRUE(IsSignalled(port->line.any_off.Handle()));
  EXPECT_TRUE(testing::HasEvent(modem_->Finish(), "hangup"));
}

TEST_F(ModemPortTest, AbortCallGivesUpAfterFiveSecondsWhileTheModemHoldsItsLines) {
  // The simulator holds its lines up after the hang-up for far longer than AbortCall waits.
  StartModem(CallScenario({{"hold_lines_ms", 600000}}));
  auto port = MakePort();
  Select(*port, kCom3);
  port->WritePort("ATD+79990000001\r");
  port->port_timer.Start(10000);
  // The loop ends on either rlsd_on or the timer, which is why the carrier is asserted after it.
  while (port->WaitFor(port->CharacterReady(), port->line.rlsd_on.Handle(),
                       port->port_timer.Handle()) == port->CharacterReady()) {
    port->ReadPort();
  }
  ASSERT_TRUE(IsSignalled(port->line.rlsd_on.Handle())) << LowLevelText();

  const auto started = std::chrono::steady_clock::now();
  port->AbortCall();
  // A result of 0 with the port timer as the last wait is the give-up path: both_off never came.
  EXPECT_EQ(port->hang_up_result, 0);
  EXPECT_EQ(port->last_wait_result, port->port_timer.Handle());
  // It cannot end before its 5000 ms (plus the 200 ms around the DTR drop) ran out.
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            common::Scaled(std::chrono::milliseconds(5200)));
  EXPECT_FALSE(IsSignalled(port->line.both_off.Handle()));
}

TEST_F(ModemPortTest, DiscardInputConsumesWhatWasQueuedAtTheLastRead) {
  StartModem();
  auto port = MakePort();
  Select(*port, kCom3);

  // Nothing queued: done at once.
  port->DiscardInput();
  // With nothing queued, the discard finishes at once and still reports 1.
  EXPECT_EQ(port->discard_result, 1);

  // A long answer arrives; after the first character, the rest is discarded.
  port->WritePort("ATI3\r");
  port->port_timer.Start(10000);
  ASSERT_EQ(port->WaitFor(port->CharacterReady(), port->port_timer.Handle()),
            port->CharacterReady());
  port->ReadPort();
  port->Pause(200);  // the rest of the answer arrives and is consumed too
  port->DiscardInput();
  EXPECT_EQ(port->discard_result, 1);
}

// No modem is started and the port is never selected, so every combination must fail the same way.
TEST_F(ModemPortTest, LowLevelItemsWithoutAPortShowPortClosed) {
  auto port = MakePort();
  // The ETX and "AT\r" are split into two literals because a hex escape takes every following hex
  // digit, so "\x03AT" would not end the escape at 03.
  for (const char* text : {static_cast<const char*>(nullptr),
                           "\x03"
                           "AT\r"}) {
    // Id 0 writes the text, and 121 is the setting item that sets 300 bit/s in the table further
    // down. Neither has a port to act on.
    for (const std::uint16_t id : {0, 121}) {
      EXPECT_EQ(LowLevelProcessor(*port, text, nullptr, 1, id), 0);
      EXPECT_EQ(screen_.TextOf(kLowLevelStatus), "PORT CLOSED");
      EXPECT_EQ(screen_.ColoursOf(kLowLevelStatus), (MemoryScreen::Colours{0xFFFFFF, 0xFF00FF}));
    }
  }
}

TEST_F(ModemPortTest, LowLevelWriteShowsOkAndThePauseItemOnlyAnswers) {
  StartModem();
  auto port = MakePort();
  Select(*port, kCom3);
  // With no text and id 0 there is nothing to send: the call succeeds and leaves the status field
  // unset.
  EXPECT_EQ(LowLevelProcessor(*port, nullptr, nullptr, 1, 0), 1);
  EXPECT_EQ(screen_.TextOf(kLowLevelStatus), std::nullopt);

  EXPECT_EQ(LowLevelProcessor(*port,
                              "\x03"
                              "AT+CGMI\r",
                              nullptr, 1, 0),
            1);
  EXPECT_EQ(screen_.TextOf(kLowLevelStatus), "OK");
  EXPECT_EQ(screen_.ColoursOf(kLowLevelStatus), (MemoryScreen::Colours{0x000000, 0xAAAAAA}));
  ASSERT_TRUE(PauseUntilShown(*port, "WAVECOM MODEM")) << LowLevelText();
  EXPECT_NE(LowLevelText().find(">>>>>>>>  AT+CGMI"), std::string::npos) << LowLevelText();
}

TEST_F(ModemPortTest, AWriteHeldByCtsTimesOutAndItsBytesAreDropped) {
  // With CTS held low by the modem, the working configuration's CTS flow control keeps every byte
  // from leaving the port.
  StartModem({{"modem", {{"cts", false}}}});
  auto port = MakePort();
  Select(*port, kCom3);  // the working configuration uses CTS flow control
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(LowLevelProcessor(*port,
                              "\x03"
                              "AT\r",
                              nullptr, 1, 0),
            0);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            common::Scaled(std::chrono::milliseconds(kLowLevelWriteLimitMs)));
  EXPECT_EQ(screen_.TextOf(kLowLevelStatus), "TIME OUT");
  EXPECT_EQ(screen_.ColoursOf(kLowLevelStatus), (MemoryScreen::Colours{0xFFFFFF, 0x0000FF}));

  // The pause gives held bytes time to go out late if they were merely delayed. The simulator
  // logging no command shows they were dropped.
  port->Pause(500);
  EXPECT_FALSE(testing::HasEvent(modem_->Finish(), "command"));
}

TEST_F(ModemPortTest, AfterAWrongBaudRateTheTraceWaitsForTheModemsEtx) {
  StartModem();
  auto port = MakePort();
  Select(*port, kCom3);

  // 300 bit/s: the modem, still at 115200, hears noise and answers noise.
  EXPECT_EQ(LowLevelProcessor(*port, nullptr, nullptr, 1, 121), 1);
  port->Pause(1000);
  EXPECT_EQ(LowLevelProcessor(*port,
                              "\x03"
                              "AT\r",
                              nullptr, 1, 0),
            1);
  port->Pause(1000);
  const std::string after_wrong_rate = LowLevelText();
  ASSERT_NE(after_wrong_rate.find("!!!!!!!!  PC baud rate is set to 300."), std::string::npos)
      << after_wrong_rate;
  const std::string tail =
      after_wrong_rate.substr(after_wrong_rate.find("baud rate is set to 300."));
  // Every byte after the rate message must be plain 7-bit text; any byte at 0x80 or above would be
  // noise that reached the trace.
  for (const char c : tail) {
    EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "noise reached the trace:\n" << tail;
  }

  // Back to the modem's rate: its echo of the ETX brings the trace back.
  EXPECT_EQ(LowLevelProcessor(*port, nullptr, nullptr, 1, 130), 1);
  ASSERT_TRUE(PauseUntilShown(*port, "WAVECOM MODEM")) << LowLevelText();
  const std::string text = LowLevelText();
  EXPECT_NE(text.find("baud rate is set to 115200.\n\n\n>>>>>>>>  AT+CGMI"), std::string::npos)
      << text;
}

TEST_F(ModemPortTest, EverySettingItemChangesThePortAndSaysSo) {
  StartModem();
  auto port = MakePort();
  Select(*port, kCom3);
  struct Case {
    std::uint16_t id;
    const char* text;
    std::uint32_t baud_rate;
    std::uint8_t data_bits;
    Parity parity;
    StopBits stop_bits;
  };
  // The rows are applied in order to the same port, and the settings carry over. The byte-format
  // rows expect 115200 only because the 130 row before them left the rate there.
  const std::vector<Case> formats{
      {121, "baud rate is set to 300.", 300, 8, Parity::kNone, StopBits::kOne},
      {126, "baud rate is set to 9600.", 9600, 8, Parity::kNone, StopBits::kOne},
      {130, "baud rate is set to 115200.", 115200, 8, Parity::kNone, StopBits::kOne},
      {131, "byte format is set to 7N1.", 115200, 7, Parity::kNone, StopBits::kOne},
      {132, "byte format is set to 7O1.", 115200, 7, Parity::kOdd, StopBits::kOne},
      {133, "byte format is set to 7E1.", 115200, 7, Parity::kEven, StopBits::kOne},
      {134, "byte format is set to 7M1.", 115200, 7, Parity::kMark, StopBits::kOne},
      {135, "byte format is set to 7S1.", 115200, 7, Parity::kSpace, StopBits::kOne},
      {136, "byte format is set to 7N2.", 115200, 7, Parity::kNone, StopBits::kTwo},
      {137, "byte format is set to 8N1.", 115200, 8, Parity::kNone, StopBits::kOne},
      {138, "byte format is set to 8O1.", 115200, 8, Parity::kOdd, StopBits::kOne},
      {139, "byte format is set to 8E1.", 115200, 8, Parity::kEven, StopBits::kOne},
      {140, "byte format is set to 8M1.", 115200, 8, Parity::kMark, StopBits::kOne},
      {141, "byte format is set to 8S1.", 115200, 8, Parity::kSpace, StopBits::kOne},
      {142, "byte format is set to 8N2.", 115200, 8, Parity::kNone, StopBits::kTwo},
  };
  for (const Case& c : formats) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LowLevelProcessor(*port, nullptr, nullptr, 1, c.id), 1);
    EXPECT_NE(LowLevelText().find(std::string("!!!!!!!!  PC ") + c.text + "\n"), std::string::npos);
    PortSettings settings;
    // GetSettings reads back from the opened device, so the check covers what the port applied,
    // not just the message it showed.
    ASSERT_TRUE(port->port().GetSettings(settings));
    EXPECT_EQ(settings.baud_rate, c.baud_rate);
    EXPECT_EQ(settings.data_bits, c.data_bits);
    EXPECT_EQ(settings.parity, c.parity);
    EXPECT_EQ(settings.stop_bits, c.stop_bits);
  }

  struct FlowCase {
    std::uint16_t id;
    const char* text;
    RtsControl rts;
    bool cts_flow;
  };
  // These ids change only RTS control and CTS output flow; the byte format left by the last format
  // row stays as it was.
  const std::vector<FlowCase> flows{
      {143, "flow control mode is set to ( RTS = 0 / CTS ignored ).", RtsControl::kOff, false},
      {144, "flow control mode is set to ( RTS = 0 / CTS in use ).", RtsControl::kOff, true},
      {145, "flow control mode is set to ( RTS = 1 / CTS ignored ).", RtsControl::kOn, false},
      {146, "flow control mode is set to ( RTS = 1 / CTS in use ).", RtsControl::kOn, true},
      {147, "flow control mode is set to ( RTS = readiness / CTS ignored ).",
       RtsControl::kHandshake, false},
      {148, "flow control mode is set to ( RTS = readiness / CTS in use ).", RtsControl::kHandshake,
       true},
  };
  for (const FlowCase& c : flows) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LowLevelProcessor(*port, nullptr, nullptr, 1, c.id), 1);
    EXPECT_NE(LowLevelText().find(std::string("!!!!!!!!  PC ") + c.text + "\n"), std::string::npos);
    PortSettings settings;
    ASSERT_TRUE(port->port().GetSettings(settings));
    EXPECT_EQ(settings.rts_control, c.rts);
    EXPECT_EQ(settings.cts_output_flow, c.cts_flow);
  }
}

TEST_F(ModemPortTest, ALocalTtyCarriesBothWaysThroughThePortPrimitives) {
  pty_ = std::make_unique<testing_pty::SocatPtyPair>();
  auto port = MakePort();
  // Index 5 asks address_of for number 6, which is the near end of the pty pair.
  Select(*port, 5);  // COM6
  ASSERT_TRUE(port->PortSelected()) << Log();
  // O_NOCTTY keeps the far end from becoming the test process's controlling terminal.
  const int far = open(pty_->far().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(far, 0);

  // A pty has no modem lines: they read off, and flow control holds nothing back.
  EXPECT_TRUE(IsSignalled(port->line.both_off.Handle()));
  static const char kCommand[] = "AT+CGMI\r";
  port->WritePort(kCommand);
  std::string heard;
  // A pty read can return the command in pieces, so reading continues until all of its bytes
  // arrived.
  while (heard.size() < std::strlen(kCommand)) {
    char buffer[64];
    const ssize_t n = read(far, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    heard.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(heard, kCommand);

  // The answer written at the far end reaches the port as modem input and must show up in the
  // low-level trace.
  const std::string answer = "\r\n WAVECOM MODEM\r\n";
  ASSERT_EQ(write(far, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  EXPECT_TRUE(PauseUntilShown(*port, "WAVECOM MODEM")) << LowLevelText();
  close(far);
}

}  // namespace
}  // namespace dialvane
