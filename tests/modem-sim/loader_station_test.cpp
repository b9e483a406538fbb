// The loader stations behind a dialled number: a classic load byte for byte into the
// received file, the start-over after a wrong program sum, the driver's
// resynchronisation bringing a desynchronised station back to a load that works, the
// scripted faults, the new-type station's segment commands, reports and start, and
// scenario entries that cannot work.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>

#include "common/clock.h"
#include "dialvane/loader/station_loaders.h"
#include "support/program_files.h"
#include "tests/modem-sim/modem_fixture.h"

namespace modemsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Image = std::vector<uint8_t>;

const std::string kNumber = "+79000000001";
const std::string kAsk = "U";
const std::string kStarted = "\x03Program was started.";
constexpr uint32_t kSmallProgram = 0xEE00;  // 18 blocks, one segment
constexpr int kSmallCount = 18;
constexpr char kFiller = 0x05;

// `ms` of the station's (scaled) time, in wall milliseconds.
int Wall(int ms) {
  return std::max(1, static_cast<int>(ms * common::TimeScale()));
}

// A folder for one test's files, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "loader-station-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<Image> ReadImage(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bytes(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Block i of the classic protocol: 256 bytes from the top down, block 1 at 0xFF00.
std::string Block(const Image& image, int i) {
  return Bytes(std::span(image).subspan(0x10000 - i * 256, 256));
}

char Sum8(std::string_view bytes) {
  unsigned sum = 0;
  for (const char c : bytes)
    sum += static_cast<uint8_t>(c);
  return static_cast<char>(sum & 0xFF);
}

char ProgramSum(const Image& image, uint32_t first) {
  return Sum8(Bytes(std::span(image).subspan(first)));
}

std::string Byte(int value) {
  return std::string(1, static_cast<char>(value));
}

// The 512 bytes as the driver packs them: one bit stream, each byte least significant
// bit first, in groups of 7 bits, each a character with bit 7 set.
std::string Pack(std::span<const uint8_t> data) {
  std::string packed;
  unsigned group = 0;
  int bits = 0;
  for (const uint8_t byte : data) {
    for (int i = 0; i < 8; ++i) {
      group |= (byte >> i & 1u) << bits;
      if (++bits == 7) {
        packed += static_cast<char>(0x80 | group);
        group = 0;
        bits = 0;
      }
    }
  }
  if (bits > 0) packed += static_cast<char>(0x80 | group);
  return packed;
}

unsigned Sum16(std::span<const uint8_t> data) {
  unsigned sum = 0;
  for (const uint8_t byte : data)
    sum += byte;
  return sum & 0xFFFF;
}

struct CommandOptions {
  int inverted_xor = 0xFF;  // anything else breaks the header's second check
  int sum_offset = 0;       // added to the sum line's sum
};

std::string SegmentCommand(int k, std::span<const uint8_t> data, CommandOptions options = {}) {
  char header[64];
  std::snprintf(header, sizeof header, "Load segment 0x%02X ( 0x%02X, 0x%02X, 0x%02X )", k,
                k ^ options.inverted_xor, k ^ 0xAA, k ^ 0x55);
  const unsigned sum = (Sum16(data) + options.sum_offset) & 0xFFFF;
  char line[64];
  std::snprintf(line, sizeof line, "Segment CRC = 0x%04X ( 0x%04X )\r", sum, sum ^ 0xFFFF);
  return header + Pack(data) + line;
}

// Segment k of an image: 0xF000 - (k+1)*512 up to just below 0xF000 - k*512.
std::span<const uint8_t> Segment(const Image& image, int k) {
  return std::span(image).subspan(0xF000 - (k + 1) * 512, 512);
}

std::string Report(int number, unsigned sum) {
  char text[80];
  std::snprintf(text, sizeof text, "\x03Segment 0x%02X was written successfully, CRC = 0x%04X.",
                number, sum);
  return text;
}

std::string Announcement(size_t version) {
  return std::string(dialvane::LoaderAnnouncement(version));
}

json Number(const json& loader, bool paced = true) {
  return json{{"result", "CONNECT 9600"},
              {"delay_ms", 0},
              {"paced", paced},
              {"station", {{"loader", loader}}}};
}

// One thing the driver sends and what the station must answer, exactly.
struct Step {
  std::string send;
  std::string expect;
  int pause_ms = 0;     // the line stays quiet this long (station time) before the send
  bool redial = false;  // the driver hangs up and calls again first
};

class LoaderStationTest : public ::testing::Test {
 protected:
  void Start(const json& loader, bool paced = true) {
    StartScenario(ParseScenario(json{{"numbers", {{kNumber, Number(loader, paced)}}}}));
  }
  void StartScenario(ModemScenario scenario) {
    m_ = std::make_unique<ModemFixture>(std::move(scenario));
    m_->QuietVerbose();
    m_->SendAndWait("ATQ0\r", 20);
    Dial();
  }
  void Dial() {
    ASSERT_EQ(m_->Exchange("ATD" + kNumber + "\r", "9600\r\n"), "\r\nCONNECT 9600\r\n");
  }
  void Redial() {
    m_->SetDtr(false);
    m_->SetDtr(true);
    Dial();
  }

  // Sends `bytes`, waits for `expect` bytes and a little longer for any more, and
  // returns all that came back.
  std::string Say(std::string_view bytes, size_t expect) {
    const size_t from = m_->line_.received.size();
    m_->modem_.OnComputerBytes(bytes);
    m_->RunUntil([&] { return m_->line_.received.size() >= from + expect; }, 2000);
    m_->loop_.RunFor(std::chrono::milliseconds(Wall(kSettleMs)));
    return m_->line_.received.substr(from);
  }

  void Run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      if (step.redial) Redial();
      if (step.pause_ms > 0) m_->loop_.RunFor(std::chrono::milliseconds(Wall(step.pause_ms)));
      EXPECT_EQ(Say(step.send, step.expect.size()), step.expect);
    }
  }

  // A whole classic attempt from the prefix request on; returns the suffix request.
  std::string Load(const Image& image, int count) {
    EXPECT_EQ(Say(Byte(count), 1), kAsk);
    for (int i = 1; i < count; ++i)
      EXPECT_EQ(Say(Block(image, i), 1), kAsk) << "block " << i;
    return Say(Block(image, count), 1);
  }

  std::vector<json> Steps(const std::string& step) const {
    std::vector<json> found;
    for (const auto& e : m_->events_.events) {
      if (e["event"] == "loader" && e["step"] == step) found.push_back(e);
    }
    return found;
  }

  static constexpr int kSettleMs = 400;
  TempFolder folder_;
  std::unique_ptr<ModemFixture> m_;
};

TEST_F(LoaderStationTest, ClassicLoadLandsByteExactInTheReceivedFileAfterAWrongSumStartsOver) {
  fs::create_directory(folder_.path() / "out");
  const fs::path scenario = folder_.path() / "scenario.json";
  std::ofstream(scenario)
      << json{{"numbers",
               {{kNumber,
                 Number({{"type", "classic"}, {"version", 0}, {"received", "out/station.bin"}})}}}}
             .dump();
  StartScenario(LoadScenario(scenario.string()));
  const Image image = testing_support::ProgramImageBytes(kSmallProgram, 0);
  const char sum = ProgramSum(image, kSmallProgram);
  const fs::path received = folder_.path() / "out" / "station.bin";

  EXPECT_EQ(Say("AT\r#US~", 1), kAsk) << "the request, found by its tail";
  EXPECT_EQ(Load(image, kSmallCount), std::string(1, sum)) << "the suffix request is the sum";
  EXPECT_EQ(Say(Byte(sum + 1), 1), kAsk) << "a wrong program sum starts over";
  EXPECT_FALSE(fs::exists(received));

  EXPECT_EQ(Load(image, kSmallCount), std::string(1, sum));
  EXPECT_EQ(Say(std::string(1, sum), 0), "") << "done: the station keeps quiet";
  EXPECT_EQ(ReadImage(received), image);

  const std::vector<json> sums = Steps("sum");
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0]["result"], "bad");
  EXPECT_EQ(sums[1]["result"], "ok");
  EXPECT_EQ(sums[1]["attempt"], 2);
  EXPECT_EQ(Steps("frame").size(), 2u * kSmallCount);
  EXPECT_EQ(Steps("received").back()["path"], received.string());
  EXPECT_EQ(Say("#US~", 0), "") << "nothing more after a load";
}

// The driver's side of a resynchronisation, as it sends and waits: filler series until
// the station answers, then frames of fillers until it answers with something other
// than a frame request. Waits are in the driver's time.
class ResynchronisingDriver {
 public:
  explicit ResynchronisingDriver(ModemFixture& m) : m_(m), read_(m.line_.received.size()) {}

  enum class Outcome { kDone, kNoRequest, kBadRequest };

  // One attempt: prefix request, count, frames, suffix request, program sum.
  Outcome Attempt(const Image& image, int count, char program_sum) {
    std::optional<char> c;
    do {
      c = Read(10000);
    } while (c && *c != 'U');
    if (!c) return Outcome::kNoRequest;
    Send(Byte(count));
    for (int i = 1; i <= count; ++i) {
      if (!(c = Read(5000))) return Outcome::kNoRequest;
      if (*c != 'U') return Outcome::kBadRequest;
      Send(Block(image, i));
    }
    if (!(c = Read(5000))) return Outcome::kNoRequest;
    if (*c != program_sum) return Outcome::kBadRequest;
    Send(std::string(1, program_sum));
    return Outcome::kDone;
  }

  // Returns the last character received, with which the next attempt begins.
  std::optional<char> Resynchronise() {
    counter_ = 5;
    for (;;) {
      if (!Synchronize() || last_ != 'U') return last_;
      if (!WaitLastRequest() || last_ != 'U') return last_;
      if (--counter_ == 0) return std::nullopt;
    }
  }

  void Send(std::string_view bytes) { m_.modem_.OnComputerBytes(bytes); }
  char last() const { return last_; }
  int single_bytes() const { return single_bytes_; }

 private:
  bool Synchronize() {
    for (;;) {
      if (!Series(16, 19)) return false;
      Send(std::string(239, kFiller));
      Drain(5000);
      if (!Series(1, 270, &single_bytes_)) return false;
      if (!Drain(2000)) return true;  // the flow is absent
      if (--counter_ == 0) return false;
    }
  }

  // Up to `times` series of `size` fillers until a character comes.
  bool Series(size_t size, int times, int* sent = nullptr) {
    for (int i = 0; i < times; ++i) {
      Send(std::string(size, kFiller));
      if (sent != nullptr) ++*sent;
      if (Read(2000)) return true;
    }
    return false;
  }

  bool WaitLastRequest() {
    for (int frame = 0; frame < 270; ++frame) {
      Send(std::string(256, kFiller));
      if (!Read(3000)) {
        last_ = 'U';
        return true;
      }
      while (Read(3000)) {
      }
      if (last_ != 'U') return true;
    }
    return false;
  }

  std::optional<char> Read(int ms) {
    const auto pending = [&] { return m_.line_.received.size() > read_; };
    if (!pending()) m_.RunUntil(pending, Wall(ms));
    if (!pending()) return std::nullopt;
    return last_ = m_.line_.received[read_++];
  }

  // Reads all that comes within `ms`; true when anything did.
  bool Drain(int ms) {
    m_.loop_.RunFor(std::chrono::milliseconds(Wall(ms)));
    bool any = false;
    while (m_.line_.received.size() > read_) {
      last_ = m_.line_.received[read_++];
      any = true;
    }
    return any;
  }

  ModemFixture& m_;
  size_t read_;
  char last_ = 0;
  int counter_ = 5;
  int single_bytes_ = 0;
};

TEST_F(LoaderStationTest, TheDriversResynchronisationLeadsToALoadThatWorks) {
  struct Row {
    const char* name;
    json fault;
    int single_bytes;  // the station's pace is found after this many single fillers
  };
  const Row rows[] = {
      // Frame 2 short by 3: 3 fillers complete it; 13 + 239 + 4 complete frame 3.
      {"lose_bytes", {{"fault", "lose_bytes"}, {"frame", 2}, {"bytes", 3}}, 4},
      // The last frame short by 3: its sum, a wrong program sum, a filler count of 5,
      // and 11 + 239 + 6 complete the new attempt's frame 1.
      {"lose_bytes in the last frame",
       {{"fault", "lose_bytes"}, {"frame", kSmallCount}, {"bytes", 3}},
       6},
      // Sixteen small series make up the frame never asked for; 239 + 17 the next one.
      {"silent", {{"fault", "silent"}, {"frame", 5}}, 17},
      {"silent at frame 1", {{"fault", "silent"}, {"frame", 1}}, 17},
      // A filler taken as the count of 5; 15 + 239 + 2 complete frame 1.
      {"silent_prefix", {{"fault", "silent_prefix"}}, 2},
  };
  const Image image = testing_support::ProgramImageBytes(kSmallProgram, 0);
  const char sum = ProgramSum(image, kSmallProgram);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder files;
    const fs::path received = files.path() / "station.bin";
    // Unpaced: the station's answer is there at the loop's next turn, so a busy machine
    // cannot make the driver's waits run out early; the counts do not depend on the pace.
    Start({{"type", "classic"}, {"received", received.string()}, {"faults", {row.fault}}}, false);
    ResynchronisingDriver driver(*m_);
    driver.Send("#US~");
    ASSERT_EQ(driver.Attempt(image, kSmallCount, sum), ResynchronisingDriver::Outcome::kNoRequest);

    const std::optional<char> last = driver.Resynchronise();
    ASSERT_TRUE(last.has_value()) << "the resynchronisation gave up";
    EXPECT_EQ(driver.single_bytes(), row.single_bytes);
    ASSERT_FALSE(Steps("suffix").empty());
    EXPECT_EQ(*last, static_cast<char>(Steps("suffix").back()["sum"].get<int>()))
        << "it ends with the station's suffix request";
    EXPECT_FALSE(fs::exists(received));

    driver.Send(Byte(*last + 1));
    EXPECT_EQ(driver.Attempt(image, kSmallCount, sum), ResynchronisingDriver::Outcome::kDone);
    m_->loop_.RunFor(std::chrono::milliseconds(Wall(kSettleMs)));
    EXPECT_EQ(ReadImage(received), image);
    EXPECT_EQ(Steps("sum").back()["result"], "ok");
  }
}

TEST_F(LoaderStationTest, ClassicFaultsHitTheirAttemptAndFrame) {
  const Image image = testing_support::ProgramImageBytes(kSmallProgram, 0);
  const std::string b1 = Block(image, 1);
  const std::string b2 = Block(image, 2);
  const std::string one_block_sum(1, Sum8(b1));
  const std::string wrong_sum(1, static_cast<char>(Sum8(b1) + 1));
  const std::string count = Byte(kSmallCount);
  const std::string fillers(16, kFiller);
  struct Row {
    const char* name;
    json faults;
    std::vector<Step> steps;
    std::vector<std::string> frame_faults;  // of the "frame" events, in order
  };
  const std::vector<Row> rows = {
      {"a count out of range asks for the prefix again",
       json::array(),
       {{"#US~", kAsk}, {Byte(0), kAsk}, {Byte(239), kAsk}, {Byte(1), kAsk}, {b1, one_block_sum}},
       {"none"}},
      {"wrong_request: X, silence, then a new attempt at the next byte",
       {{{"fault", "wrong_request"}, {"frame", 3}}},
       {{"#US~", kAsk},
        {count, kAsk},
        {b1, kAsk},
        {b2, "X"},
        {"", "", 3000},
        {"Y", kAsk},
        {Byte(1), kAsk}},
       {"none", "none", "wrong_request", "none"}},
      {"silent_prefix: the count is taken all the same",
       {{{"fault", "silent_prefix"}}},
       {{"#US~", ""}, {count, kAsk}, {b1, kAsk}},
       {"none", "none"}},
      {"silent: the frame is counted all the same",
       {{{"fault", "silent"}, {"frame", 2}}},
       {{"#US~", kAsk}, {count, kAsk}, {b1, ""}, {b2, kAsk}},
       {"none", "silent", "none"}},
      {"lose_bytes: three more bytes complete the frame",
       {{{"fault", "lose_bytes"}, {"frame", 2}, {"bytes", 3}}},
       {{"#US~", kAsk}, {count, kAsk}, {b1, kAsk}, {b2, ""}, {"abc", kAsk}},
       {"none", "lose_bytes", "none"}},
      {"drop: the station hangs up after 100 bytes of the frame and takes no more",
       {{{"fault", "drop"}, {"frame", 2}, {"after_bytes", 100}}},
       {{"#US~", kAsk}, {count, kAsk}, {b1, kAsk}, {b2, "\r\nNO CARRIER\r\n"}},
       {"none", "drop"}},
      {"drop after no byte: the station hangs up once it has asked",
       {{{"fault", "drop"}, {"frame", 2}, {"after_bytes", 0}}},
       {{"#US~", kAsk}, {count, kAsk}, {b1, kAsk + "\r\nNO CARRIER\r\n"}},
       {"none", "drop"}},
      {"faults count attempts over the run, across redials",
       {{{"fault", "silent_prefix"}, {"attempt", 3}}},
       {{"#US~", kAsk},
        {Byte(1), kAsk},
        {b1, one_block_sum},
        {wrong_sum, kAsk},  // attempt 2
        {"#US~", "", 0, true},
        {Byte(1), kAsk}},
       {"none", "none"}},
      {"announce at the prefix request of attempt 2",
       {{{"fault", "announce"}, {"attempt", 2}, {"version", 1}, {"at", "prefix"}}},
       {{"#US~", kAsk}, {Byte(1), kAsk}, {b1, one_block_sum}, {wrong_sum, Announcement(1)}},
       {"none"}},
      {"announce at the small series, once, then a new-type station",
       {{{"fault", "silent"}, {"frame", 2}},
        {{"fault", "announce"}, {"version", 2}, {"at", "small_series"}}},
       {{"#US~", kAsk},
        {count, kAsk},
        {b1, ""},
        {fillers, Announcement(2), 5000},
        {SegmentCommand(0, Segment(image, 0)), Report(1, Sum16(Segment(image, 0)))}},
       {"none", "silent"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start({{"type", "classic"}, {"faults", row.faults}});
    Run(row.steps);
    std::vector<std::string> frame_faults;
    for (const json& e : Steps("frame"))
      frame_faults.push_back(e["fault"]);
    EXPECT_EQ(frame_faults, row.frame_faults);
  }
}

TEST_F(LoaderStationTest, NoiseNeverFallsQuietForTwoSecondsAndEndsWithTheCall) {
  Start({{"type", "classic"}, {"faults", {{{"fault", "noise"}, {"frame", 2}}}}});
  const Image image = testing_support::ProgramImageBytes(kSmallProgram, 0);
  Run({{"#US~", kAsk}, {Byte(kSmallCount), kAsk}});
  ASSERT_EQ(Say(Block(image, 1), 1).substr(0, 1), kAsk);
  const size_t from = m_->line_.received.size();
  for (int window = 0; window < 8; ++window) {  // 12 s in windows of 1.5 s
    SCOPED_TRACE("window " + std::to_string(window));
    const size_t before = m_->line_.received.size();
    m_->loop_.RunFor(std::chrono::milliseconds(Wall(1500)));
    EXPECT_GT(m_->line_.received.size(), before);
  }
  EXPECT_EQ(m_->line_.received.find('U', from), std::string::npos) << "noise never asks";

  Redial();
  m_->events_.events.clear();
  const size_t after = m_->line_.received.size();
  m_->loop_.RunFor(std::chrono::milliseconds(Wall(1000)));
  EXPECT_EQ(m_->line_.received.substr(after), "") << "the old call's noise has stopped";
}

TEST_F(LoaderStationTest, NewTypeSegmentsReportsAndFaults) {
  const Image image = testing_support::ProgramImageBytes(0x1200, 0);
  const std::vector<uint8_t> erased(512, 0xFF);
  const auto seg = [&](int k) { return Segment(image, k); };
  const auto good = [&](int k) { return SegmentCommand(k, seg(k)); };
  const auto report = [&](int k) { return Report(k + 1, Sum16(seg(k))); };
  Start({{"type", "new"},
         {"version", 0},
         {"faults",
          {{{"fault", "wrong_sum"}, {"segment", 1}},
           {{"fault", "flash_failure"}, {"segment", 2}},
           {{"fault", "silent_report"}, {"segment", 3}},
           {{"fault", "wrong_sum"}, {"segment", 4}, {"attempt", 2}}}}});
  Run({
      {"#US~", Announcement(0)},
      {good(5), report(5)},
      {SegmentCommand(5, erased), Report(6, 0xFE00)},
      {SegmentCommand(5, seg(5), {.sum_offset = 1}), ""},
      {SegmentCommand(5, seg(5), {.inverted_xor = 0xFE}), ""},
      {SegmentCommand(110, seg(110)), report(110)},
      {std::string(1, kFiller), Announcement(0)},
      {good(1), Report(2, (Sum16(seg(1)) + 1) & 0xFFFF)},
      {good(1), report(1)},
      {good(2), "\x03Segment 0x03 writing failure."},
      {good(3), ""},
      {good(3), report(3)},
      {good(4), report(4)},
      {good(4), Report(5, (Sum16(seg(4)) + 1) & 0xFFFF)},
  });
  const std::string packed = Pack(erased);
  EXPECT_EQ(packed, std::string(585, '\xFF') + '\x81');

  std::vector<std::string> results;
  for (const json& e : Steps("segment"))
    results.push_back(e["result"].get<std::string>() + " " + e["fault"].get<std::string>());
  const std::vector<std::string> expected = {
      "ok none",          "ok none",      "crc_bad none", "bad_command none",
      "ok none",          "ok wrong_sum", "ok none",      "ok flash_failure",
      "ok silent_report", "ok none",      "ok none",      "ok wrong_sum"};
  EXPECT_EQ(results, expected);
}

TEST_F(LoaderStationTest, NewTypeStartWritesTheProgramWithTheStationsLoaderOnTop) {
  const fs::path received = folder_.path() / "station.bin";
  const uint32_t first = 0xEA00;  // three segments
  const Image image = testing_support::ProgramImageBytes(first, 1);
  Start({{"type", "new"}, {"version", 1}, {"received", received.string()}});
  std::vector<Step> steps = {{"#US~", Announcement(1)}};
  for (int k = 0; k < 3; ++k)
    steps.push_back(
        {SegmentCommand(k, Segment(image, k)), Report(k + 1, Sum16(Segment(image, k)))});
  steps.push_back({"Start new program for station\r", kStarted});
  Run(steps);
  EXPECT_EQ(ReadImage(received), image);
  EXPECT_EQ(Steps("received").back()["path"], received.string());
}

TEST_F(LoaderStationTest, AWithheldStartConfirmationComesAfterTheSynchronisations) {
  const std::string filler(1, kFiller);
  Start({{"type", "new"},
         {"version", 3},
         {"faults", {{{"fault", "no_start_confirmation"}, {"times", 2}}}}});
  Run({
      {"#US~", Announcement(3)},
      {"Start new program for station\r", ""},
      {filler, Announcement(3), 3000},
      {filler, Announcement(3) + kStarted, 3000},
      {"Start new program for station\r", kStarted},  // the second start has no fault
  });
}

TEST(LoaderStationScenario, EntriesThatCannotWorkNameTheirKey) {
  TempFolder folder;
  const std::string inside = (folder.path() / "station.bin").string();
  const std::string nowhere = (folder.path() / "none" / "station.bin").string();
  const auto fault = [](json f) { return json{{"type", "classic"}, {"faults", {f}}}; };
  struct Row {
    json loader;
    std::string message_part;
  };
  const Row rows[] = {
      {{{"version", 0}}, "loader.type: required"},
      {{{"type", "fast"}}, "loader.type: expected \"classic\" or \"new\", got \"fast\""},
      {{{"type", "new"}}, "loader.version: required"},
      {{{"type", "classic"}, {"version", 7}}, "loader.version: expected 0 to 6, got 7"},
      {{{"type", "classic"}, {"received", nowhere}},
       "loader.received: the folder of \"" + nowhere + "\" does not exist"},
      {{{"type", "classic"}, {"received", folder.path().string()}}, "is a folder"},
      {{{"type", "classic"}, {"recieved", inside}}, "loader.recieved: unknown key"},
      {fault({{"fault", "explode"}}), "loader.faults[0].fault: expected one of \"wrong_request\""},
      {fault({{"fault", "silent"}}), "loader.faults[0].frame: required"},
      {fault({{"fault", "silent"}, {"frame", 239}}), "loader.faults[0].frame: expected 1 to 238"},
      {fault({{"fault", "lose_bytes"}, {"frame", 1}, {"bytes", 257}}),
       "loader.faults[0].bytes: expected 1 to 256"},
      {fault({{"fault", "silent"}, {"frame", 1}, {"bytes", 2}}),
       "loader.faults[0].bytes: unknown key"},
      {fault({{"fault", "drop"}, {"frame", 1}, {"after_bytes", 256}}),
       "loader.faults[0].after_bytes: expected 0 to 255"},
      {fault({{"fault", "lose_bytes"}, {"frame", 1}, {"after_bytes", 2}}),
       "loader.faults[0].after_bytes: unknown key"},
      {fault({{"fault", "silent_prefix"}, {"attempt", 0}}),
       "loader.faults[0].attempt: expected 1 to"},
      {fault({{"fault", "announce"}}), "loader.faults[0].version: required"},
      {fault({{"fault", "announce"}, {"version", 1}, {"at", "suffix"}}),
       "loader.faults[0].at: expected \"small_series\" or \"prefix\""},
      {fault({{"fault", "wrong_sum"}, {"segment", 1}}),
       "loader.faults[0].fault: \"wrong_sum\" needs a new-type station"},
      {{{"type", "new"}, {"version", 0}, {"faults", {{{"fault", "noise"}, {"frame", 1}}}}},
       "loader.faults[0].fault: \"noise\" belongs to a classic station"},
      {{{"type", "new"},
        {"version", 0},
        {"faults", {{{"fault", "silent_report"}, {"segment", 111}}}}},
       "loader.faults[0].segment: expected 0 to 110"},
      {{{"type", "new"},
        {"version", 0},
        {"faults", {{{"fault", "no_start_confirmation"}, {"times", 11}}}}},
       "loader.faults[0].times: expected 1 to 10"},
      {{{"type", "classic"},
        {"faults",
         {{{"fault", "silent"}, {"frame", 3}},
          {{"fault", "noise"}, {"frame", 3}, {"attempt", 1}}}}},
       "loader.faults[1]: a second fault for frame 3 of attempt 1"},
      {{{"type", "classic"},
        {"faults",
         {{{"fault", "silent_prefix"}},
          {{"fault", "announce"}, {"version", 1}, {"at", "prefix"}}}}},
       "loader.faults[1]: a second fault for the prefix request of attempt 1"},
      {{{"type", "classic"}, {"faults", json::array({"silent_prefix"})}},
       "loader.faults[0]: expected an object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.loader.dump());
    try {
      ParseScenario(json{{"numbers", {{kNumber, {{"station", {{"loader", row.loader}}}}}}}});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("numbers \"" + kNumber + "\": "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(row.message_part), std::string::npos) << e.what();
    }
  }
  for (const json& station :
       {json{{"type", "reply"}, {"loader", {{"type", "classic"}}}},
        json{{"loader", {{"type", "classic"}}}, {"answer", "x"}}, json{{"type", "loader"}}}) {
    SCOPED_TRACE(station.dump());
    EXPECT_THROW(ParseScenario(json{{"numbers", {{kNumber, {{"station", station}}}}}}),
                 std::runtime_error);
  }
}

}  // namespace
}  // namespace modemsim
