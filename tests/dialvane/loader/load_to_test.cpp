// The "Load to" job against modem-sim over RFC 2217, with reply stations standing in
// for the stations' loaders: what the station receives byte for byte, the job log of
// every way a load ends, the progress on the high-level console, and the hang-up.
#include "dialvane/loader/load_to.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/core/command_language.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/loader/station_loaders.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/serial/modem_port.h"
#include "support/program_files.h"
#include "tests/dialvane/modem/traced_modem_sim.h"

namespace dialvane {
namespace {

using nlohmann::json;
using testing::DroppedDtrAfterLastByte;
using testing::SentToModem;
using testing::TracedModemSim;

constexpr std::uint8_t kCom3 = 2;
constexpr std::uint64_t kPhone = 79161234567;
constexpr char kNumber[] = "+79161234567";
// What the modem receives before the load: the Escape of the preparation, the dial.
const std::string kBeforeLoad =
    "\x1B\x03"
    "ATH; Q0; V1; +CMEE=1; &C1; &S1; &D2; %D0; %C0; +DS=3,0,2048,20; +CBST=71,0,1; "
    "+CRLP=61,61,48,6,1; +DOPT=1,0; +FCLASS=0; +CLIR=2; Q1; +WBHV=0,0; +WBHV=1,0; "
    "+WBHV=2,0; Q0; +WDR=0,1; D+79161234567\r";
const std::string kConnected = "< connected >      ";
const std::string kWakeUp = "#US~";
const std::string kFirstAttempt = "\n\nBegin attempt #1  ...  ";
const std::string kSwitched =
    "< stopped: new type loader reply detected >\n\nBegin new type loading  ...  ";
const std::string kCompleted = "< done >\n\nLoading completed.";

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

std::string Fatal(const std::string& text) {
  return "< fatal error: " + text + " >\n\nLoading aborted ( fatal error ).";
}

std::string Filler(std::size_t count) {
  return std::string(count, '\x05');
}

std::string Announcement(std::size_t loader) {
  return std::string(LoaderAnnouncement(loader));
}

// A program from `first` with station loader `loader` on top, as the reader leaves it.
std::unique_ptr<ProgramImage> Image(std::uint32_t first, std::size_t loader) {
  auto image = std::make_unique<ProgramImage>();
  const auto bytes = testing_support::ProgramImageBytes(first, loader);
  std::copy(bytes.begin(), bytes.end(), image->bytes.begin());
  for (std::uint32_t address = first; address < kProgramSpaceSize; ++address)
    image->filled[address] = true;
  image->first_address = first;
  image->last_address = 0xFFFF;
  image->loader_index = loader;
  unsigned sum = 0;
  for (std::uint32_t address = first; address < kProgramSpaceSize; ++address)
    sum += image->bytes[address];
  image->program_sum = static_cast<std::uint8_t>(sum);
  image->filler.fill(0x05);
  return image;
}

std::string Bytes(const ProgramImage& image, std::uint32_t from, std::uint32_t count) {
  return std::string(reinterpret_cast<const char*>(image.bytes.data()) + from, count);
}

// What the classic protocol sends for a whole program: the count, the blocks from the
// top down, the sum.
std::string ClassicTransfer(const ProgramImage& image) {
  const std::uint32_t count = (0x10000 - image.first_address) / 256;
  std::string sent(1, static_cast<char>(count));
  for (std::uint32_t i = 1; i <= count; ++i)
    sent += Bytes(image, 0x10000 - i * 256, 256);
  return sent + static_cast<char>(image.program_sum);
}

// The segment command of segment `k`, written out here independently of the driver.
std::string SegmentCommand(const ProgramImage& image, std::uint32_t k) {
  const std::uint32_t from = 0xF000 - (k + 1) * 512;
  char text[64];
  std::snprintf(text, sizeof text, "Load segment 0x%02X ( 0x%02X, 0x%02X, 0x%02X )", k, k ^ 0xFF,
                k ^ 0xAA, k ^ 0x55);
  std::string command = text;
  unsigned bits = 0;
  unsigned group = 0;
  unsigned sum = 0;
  for (std::uint32_t address = from; address < from + 512; ++address) {
    sum += image.bytes[address];
    for (unsigned bit = 0; bit < 8; ++bit) {
      group |= ((image.bytes[address] >> bit) & 1u) << bits;
      if (++bits == 7) {
        command += static_cast<char>(0x80 | group);
        bits = 0;
        group = 0;
      }
    }
  }
  command += static_cast<char>(0x80 | group);
  sum &= 0xFFFF;
  std::snprintf(text, sizeof text, "Segment CRC = 0x%04X ( 0x%04X )\r", sum, sum ^ 0xFFFF);
  return command + text;
}

std::string WrittenReport(const ProgramImage& image, std::uint32_t k, int sum_offset = 0) {
  const std::uint32_t from = 0xF000 - (k + 1) * 512;
  unsigned sum = 0;
  for (std::uint32_t address = from; address < from + 512; ++address)
    sum += image.bytes[address];
  char text[64];
  std::snprintf(text, sizeof text, "\x03Segment 0x%02X was written successfully, CRC = 0x%04X.",
                k + 1, (sum + sum_offset) & 0xFFFF);
  return text;
}

json Numbers(json entry) {
  return {{"numbers", {{kNumber, std::move(entry)}}}};
}

json Station(const std::string& answer, json more = json::object()) {
  more["answer_hex"] = Hex(answer);
  if (!more.contains("then")) more["then"] = "keep";
  return {{"result", "CONNECT 9600"}, {"delay_ms", 200}, {"station", more}};
}

class LoadToTest : public ::testing::Test {
 protected:
  LoadToTest()
      : screen_(nullptr, [this](Console console, std::string_view line, bool) {
          if (console == Console::kHighLevel) progress_.emplace_back(line);
        }) {}

  void StartModem(const json& scenario) {
    modem_sim_ = std::make_unique<TracedModemSim>(scenario);
    ASSERT_FALSE(modem_sim_->address().empty()) << "modem-sim did not start";
  }

  std::unique_ptr<ModemPort> OpenPort() {
    ModemPortServices services;
    services.screen = &screen_;
    services.address_of = [this](unsigned number) -> std::string {
      if (number == kCom3 + 1u && modem_sim_) return modem_sim_->address();
      return {};
    };
    auto port = std::make_unique<ModemPort>(std::move(services));
    port->OpenPort(kCom3);
    EXPECT_TRUE(port->PortSelected());
    if (port->PortSelected()) port->StartWorking();
    log_.clear();
    progress_.clear();
    return port;
  }

  void Load(ModemPort& port, const ProgramImage& image, std::uint32_t attempts) {
    const JobServices services{&port, [this](std::string_view bytes) { log_.append(bytes); },
                               &reports_};
    JobContext job(services, 0);
    LoadProgram(job, modem_, image, kPhone, attempts);
  }

  // Everything the station received, once modem-sim has ended.
  std::string SentToStation(std::unique_ptr<ModemPort>& port) {
    port.reset();
    modem_sim_->Finish();
    const auto trace = modem_sim_->Trace();
    EXPECT_TRUE(DroppedDtrAfterLastByte(trace)) << "the call is hung up at the end";
    const std::string sent = SentToModem(trace);
    if (sent.compare(0, kBeforeLoad.size(), kBeforeLoad) != 0) {
      ADD_FAILURE() << "not dialled as expected: " << sent.substr(0, 80);
      return sent;
    }
    return sent.substr(kBeforeLoad.size());
  }

  bool ProgressShown(std::string_view text) const {
    for (const std::string& line : progress_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<TracedModemSim> modem_sim_;
  MemoryScreen screen_;
  std::vector<std::string> progress_;  // the high-level console's bottom line, each change
  ModemState modem_;
  std::string log_;
  const MonitorReports reports_{
      [](monitorlink::DriverName name, std::span<const std::uint8_t>, std::uint32_t) {
        ADD_FAILURE() << "a load reports nothing to the monitor, but sent "
                      << monitorlink::kDriverNames[name].name;
      }};
};

TEST_F(LoadToTest, AClassicLoadSendsTheBlocksFromTheTopAndTheSum) {
  const auto image = Image(0xEE00, 0);
  // The station's loader asks for the count and each of the 18 blocks, then for the
  // sum; a reply station sends all its requests at once, so the driver finds each one
  // waiting.
  StartModem(Numbers(Station(std::string(19, 'U') + static_cast<char>(image->program_sum))));
  auto port = OpenPort();

  Load(*port, *image, 3);

  EXPECT_EQ(log_, kConnected + kFirstAttempt + kCompleted);
  EXPECT_TRUE(ProgressShown("< transmitted block (  1) of ( 18) >"));
  EXPECT_TRUE(ProgressShown("< transmitted block ( 18) of ( 18) >"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), "") << "the progress is erased when the attempt ends";
  EXPECT_EQ(Hex(SentToStation(port)), Hex(kWakeUp + ClassicTransfer(*image)));
}

TEST_F(LoadToTest, ClassicAttemptsEndAsTheStationAnswers) {
  struct Case {
    const char* what;
    json entry;
    std::uint32_t attempts;
    std::string log;   // after kConnected + kFirstAttempt
    std::string sent;  // after kWakeUp
  };
  const std::string no_next_request =
      "< error: no prefix request >\n\nBegin resynchronization   ...  " + Fatal("no next request");
  const std::vector<Case> cases{
      {"a station that never asks, one attempt", Numbers({{"result", "CONNECT 9600"}}), 1,
       "< error: no prefix request >\n\nLoading aborted ( attempt limit expired ).", ""},
      // The second attempt starts with a resynchronisation: 19 small series of filler
      // bytes go unanswered.
      {"a station that never asks, two attempts", Numbers({{"result", "CONNECT 9600"}}), 2,
       no_next_request, Filler(19 * 16)},
      // A wrong frame request is settled, then the attempt is lost; the last character was
      // not "U", so no resynchronisation, and one more than it ("Y") starts the station
      // over.
      {"a bad frame request", Numbers(Station("UX")), 2,
       "< error: bad frame request >\n\nBegin resynchronization   ...  < not necessary >"
       "\n\nBegin attempt #2  ...  < error: no prefix request >"
       "\n\nLoading aborted ( attempt limit expired ).",
       "\x12Y"},
      {"a bad frame request ending in U resynchronises", Numbers(Station("UXU")), 2,
       "< error: bad frame request >\n\nBegin resynchronization   ...  " + Fatal("no next request"),
       "\x12" + Filler(19 * 16)},
      {"no frame request", Numbers(Station("U")), 1,
       "< error: no frame request >\n\nLoading aborted ( attempt limit expired ).", "\x12"},
      // "ABC...Z" over and over: the prefix request is its "U", then the noise never
      // stops for 2 s.
      {"noise after a wrong frame request",
       Numbers(
           {{"result", "CONNECT 9600"}, {"station", {{"answer_fill", 15000}, {"then", "keep"}}}}),
       3, Fatal("stable input noise detected"), "\x12"},
      {"the line drops", Numbers(Station("U", {{"then", "hang_up"}, {"hang_up_delay_ms", 50}})), 3,
       Fatal("link disconnected"), "\x12"},
  };
  const auto image = Image(0xEE00, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartModem(c.entry);
    auto port = OpenPort();

    Load(*port, *image, c.attempts);

    EXPECT_EQ(log_, kConnected + kFirstAttempt + c.log);
    EXPECT_EQ(Hex(SentToStation(port)), Hex(kWakeUp + c.sent));
  }
}

TEST_F(LoadToTest, AnAnnouncedLoaderSwitchesToTheNewTypeProtocol) {
  const auto image = Image(0xEE00, 0);
  const std::string command = SegmentCommand(*image, 0);
  const std::string started = "\x03Program was started.";
  struct Case {
    const char* what;
    std::string answer;
    std::string log;   // after the switch
    std::string sent;  // after kWakeUp
  };
  const std::vector<Case> cases{
      {"the segment written, the program started",
       Announcement(0) + WrittenReport(*image, 0) + started, kCompleted,
       command + "Start new program for station\r"},
      {"another loader than the file's", Announcement(1),
       Fatal("Specified file is intended for another device"), ""},
      {"a flash failure", Announcement(0) + "\x03Segment 0x01 writing failure.",
       Fatal("flash segment 0x01 is invalid"), command},
      // A report with another sum is not taken; the station then stays silent through
      // the synchronisation's three filler bytes.
      {"a report with a wrong sum", Announcement(0) + WrittenReport(*image, 0, 1),
       Fatal("no synchronization reply"), command + Filler(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartModem(Numbers(Station(c.answer)));
    auto port = OpenPort();

    Load(*port, *image, 3);

    EXPECT_EQ(log_, kConnected + kFirstAttempt + kSwitched + c.log);
    EXPECT_EQ(Hex(SentToStation(port)), Hex(kWakeUp + c.sent));
  }
}

TEST_F(LoadToTest, AnAnnouncementDuringTheSmallSeriesSwitchesAtOnce) {
  const auto image = Image(0xEE00, 0);
  // The announcement comes 15 s after the call stands: the prefix wait has given up
  // at 10 s and the resynchronisation sends its third small series.
  StartModem(Numbers({{"result", "CONNECT 9600"},
                      {"delay_ms", 200},
                      {"station",
                       {{"trigger", "connect"},
                        {"answer_delay_ms", 15000},
                        {"answer_hex", Hex(Announcement(1))},
                        {"then", "keep"}}}}));
  auto port = OpenPort();

  Load(*port, *image, 2);

  EXPECT_EQ(log_, kConnected + kFirstAttempt +
                      "< error: no prefix request >\n\nBegin resynchronization   ...  " +
                      kSwitched + Fatal("Specified file is intended for another device"));
  // The announcement's first byte ends the small series; the large series that follows
  // at once reads the rest of it, and no single bytes are sent.
  EXPECT_TRUE(ProgressShown("< transmitted small series (  1) of ( 19) >"));
  EXPECT_TRUE(ProgressShown("< transmitted large series >"));
  EXPECT_FALSE(ProgressShown("< transmitted byte (  1) of (270) >"));
}

TEST_F(LoadToTest, TheFileIsReadBeforeAnythingIsDialled) {
  StartModem(Numbers({{"result", "CONNECT 9600"}}));
  auto port = OpenPort();
  const JobServices services{&port.operator*(),
                             [this](std::string_view bytes) { log_.append(bytes); }, &reports_};
  JobContext job(services, 0);
  auto image = std::make_unique<ProgramImage>();

  LoadToJob command;
  command.phone = kPhone;
  command.loader_attempts = 5;
  command.file_name = "/nonexistent/station.hex";
  LoadTo(job, modem_, *image, command);

  EXPECT_EQ(log_, "Load to +79161234567, 5, /nonexistent/station.hex  ...  < file not found >");
  port.reset();
  modem_sim_->Finish();
  EXPECT_EQ(SentToModem(modem_sim_->Trace()), "");
}

}  // namespace
}  // namespace dialvane
