// The history station behind a dialled number: segment answers byte for byte, requests
// found however they arrive, scripted faults on their n-th request across redials, and
// scenario entries that cannot work.
#include "tools/modem-sim/history_station.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/modem-sim/modem_fixture.h"
#include "tools/modem-sim/scenario_values.h"

namespace modemsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kSegment = 1440;
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// A folder of segment files for one test, removed afterwards.
class SegmentFiles {
 public:
  SegmentFiles() {
    std::string pattern = (fs::temp_directory_path() / "history-station-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~SegmentFiles() { fs::remove_all(folder_); }

  // Writes `size` bytes of noise (zeros, 0xFF and "#USM" may all occur) and returns them.
  std::string Write(const std::string& name, size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random() & 0xFF);
    std::ofstream(folder_ / name, std::ios::binary).write(bytes.data(), bytes.size());
    return bytes;
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

uint8_t Sum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes)
    sum += static_cast<uint8_t>(c);
  return static_cast<uint8_t>(sum % 256);
}

std::string Body(const std::string& data, int segment) {
  return data.substr(segment * kSegment, kSegment);
}

std::string Answer(const std::string& data, const std::string& header, int segment) {
  const std::string body = Body(data, segment);
  return header + body + static_cast<char>(Sum(body));
}

json Station(const json& history) {
  return json{{"result", "CONNECT 9600"}, {"delay_ms", 0}, {"station", {{"history", history}}}};
}

// Dials into a standing call; the fixture sees only what the station sends after this.
void Dial(ModemFixture& m, const std::string& number) {
  ASSERT_EQ(m.Exchange("ATD" + number + "\r", "9600\r\n"), "\r\nCONNECT 9600\r\n");
}

std::vector<json> Requests(const ModemFixture& m) {
  std::vector<json> requests;
  for (const auto& e : m.events_.events) {
    if (e["event"] == "segment_request") requests.push_back(e);
  }
  return requests;
}

class HistoryStationTest : public ::testing::Test {
 protected:
  void Start(const json& numbers) {
    m_ = std::make_unique<ModemFixture>(json{{"numbers", numbers}});
    m_->QuietVerbose();
    m_->SendAndWait("ATQ0\r", 20);
  }
  SegmentFiles files_;
  std::unique_ptr<ModemFixture> m_;
};

TEST_F(HistoryStationTest, EverySegmentComesWithItsHeaderBytesAndCheckByte) {
  const std::string data24 = files_.Write("h24.bin", 24 * kSegment);
  const std::string data48 = files_.Write("h48.bin", 48 * kSegment);
  Start({{"+79000000024", Station({{"file", files_.Path("h24.bin")}, {"segments", 24}})},
         {"+79000000048", Station({{"file", files_.Path("h48.bin")}, {"segments", 48}})}});
  struct Row {
    const char* number;
    const char* request;
    int segment;
    const char* header;
  };
  const Row rows[] = {
      {"+79000000024", "#USMA", 0, "SEGMENT=00000"},
      {"+79000000024", "#USMF", 5, "SEGMENT=00005"},
      {"+79000000024", "#USMX", 23, "SEGMENT=00023"},
      {"+79000000048", "#USMA", 0, "SEGMENT12=00000"},
      {"+79000000048", "#USMX", 23, "SEGMENT12=00023"},
      {"+79000000048", "#USDA", 24, "SEGMENT12=00000"},
      {"+79000000048", "#USDG", 30, "SEGMENT12=00006"},
      {"+79000000048", "#USDX", 47, "SEGMENT12=00023"},
  };
  std::string in_call;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.number) + " " + row.request);
    if (in_call != row.number) {
      m_->SetDtr(false);
      m_->SetDtr(true);
      Dial(*m_, row.number);
      in_call = row.number;
    }
    const std::string& data = in_call == "+79000000024" ? data24 : data48;
    const std::string expected = Answer(data, row.header, row.segment);
    EXPECT_EQ(m_->ExchangeCount(row.request, expected.size()), expected);
    const json event = Requests(*m_).back();
    EXPECT_EQ(event["number"], row.number);
    EXPECT_EQ(event["request"], row.request);
    EXPECT_EQ(event["segment"], row.segment);
    EXPECT_EQ(event["fault"], "none");
  }
}

TEST_F(HistoryStationTest, PrefixAndDelayComeBeforeEachAnswer) {
  const std::string data = files_.Write("h.bin", 24 * kSegment);
  Start({{"+79000000001", Station({{"file", files_.Path("h.bin")},
                                   {"segments", 24},
                                   {"prefix", "\r\n"},
                                   {"answer_delay_ms", 5000}})}});
  Dial(*m_, "+79000000001");
  EXPECT_EQ(m_->SendAndWait("#USMC", 5), "") << "not before the delay";
  const std::string expected = "\r\n" + Answer(data, "SEGMENT=00002", 2);
  EXPECT_EQ(m_->ExchangeCount("", expected.size()), expected);
}

TEST_F(HistoryStationTest, OnlyCompleteRequestsForKeptSegmentsAreAnswered) {
  const std::string data = files_.Write("h.bin", 24 * kSegment);
  Start({{"+79000000001", Station({{"file", files_.Path("h.bin")}, {"segments", 24}})}});
  Dial(*m_, "+79000000001");
  std::string sent;
  const auto send_nothing_back = [&](const std::string& bytes) {
    SCOPED_TRACE(bytes);
    sent += bytes;
    EXPECT_EQ(m_->SendAndWait(bytes, 40), "");  // a segment would take 15 ms
  };
  send_nothing_back("#US");  // the request's head alone
  std::string expected = Answer(data, "SEGMENT=00002", 2);
  sent += "MC";
  EXPECT_EQ(m_->ExchangeCount("MC", expected.size()), expected) << "the tail, in a second write";

  for (const char* ignored : {"#USMY", "#USQA", "USMA", "#usma", "#USM\rA"})
    send_nothing_back(ignored);
  send_nothing_back("#USDA");  // a 24-segment station has no second half
  EXPECT_EQ(Requests(*m_).back()["request"], "#USDA");
  EXPECT_EQ(Requests(*m_).back()["fault"], "ignored");

  expected = Answer(data, "SEGMENT=00001", 1);
  sent += "AT\r\n#US#USMB";
  EXPECT_EQ(m_->ExchangeCount("AT\r\n#US#USMB", expected.size()), expected)
      << "found by its tail after other bytes";
  EXPECT_EQ(Requests(*m_).size(), 3u);

  m_->SetDtr(false);
  EXPECT_EQ(m_->events_.Last("station")["received_hex"], HexText(sent));
}

TEST_F(HistoryStationTest, FaultsHitTheirRequestCountedAcrossCalls) {
  const std::string data = files_.Write("h.bin", 24 * kSegment);
  Start({{"+79000000001", Station({{"file", files_.Path("h.bin")},
                                   {"segments", 24},
                                   {"faults",
                                    {{{"segment", 1}, {"request", 2}, {"fault", "bad_check"}},
                                     {{"segment", 2}, {"fault", "no_header"}},
                                     {{"segment", 3}, {"request", 2}, {"fault", "silence"}},
                                     {{"segment", 4}, {"fault", "drop"}, {"after_bytes", 100}},
                                     {{"segment", 5}, {"request", 1}, {"fault", "drop"}}}}})}});
  struct Row {
    int call;
    const char* request;
    int segment;
    const char* fault;
  };
  const Row rows[] = {
      {1, "#USMB", 1, "none"},    {1, "#USMC", 2, "no_header"}, {1, "#USMD", 3, "none"},
      {1, "#USME", 4, "drop"},    {2, "#USMB", 1, "bad_check"}, {2, "#USMC", 2, "none"},
      {2, "#USMD", 3, "silence"}, {2, "#USME", 4, "none"},      {2, "#USMF", 5, "drop"},
  };
  int call = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.call) + " " + row.request);
    if (row.call != call) {
      Dial(*m_, "+79000000001");  // the previous call ended with its drop
      call = row.call;
    }
    const std::string fault = row.fault;
    const std::string header = "SEGMENT=0000" + std::to_string(row.segment);
    const std::string body = Body(data, row.segment);
    if (fault == "silence") {
      EXPECT_EQ(m_->SendAndWait(row.request, 40), "");
    } else if (fault == "bad_check") {
      const std::string out = m_->ExchangeCount(row.request, header.size() + kSegment + 1);
      ASSERT_EQ(out.size(), header.size() + kSegment + 1);
      EXPECT_EQ(out.substr(0, out.size() - 1), header + body);
      EXPECT_NE(static_cast<uint8_t>(out.back()), Sum(body));
    } else {
      std::string expected = Answer(data, header, row.segment);
      if (fault == "no_header") expected = body + static_cast<char>(Sum(body));
      if (fault == "drop") {
        expected = header + body.substr(0, row.segment == 4 ? 100 : 720) + kNoCarrier;
      }
      EXPECT_EQ(m_->ExchangeCount(row.request, expected.size()), expected);
    }
    EXPECT_EQ(Requests(*m_).back()["fault"], row.fault);
  }
  EXPECT_EQ(m_->events_.Last("hangup")["by"], "station");
  EXPECT_FALSE(m_->line_.signals.dcd);
}

TEST(HistoryStationScenario, EntriesThatCannotWorkNameTheirKey) {
  SegmentFiles files;
  files.Write("h24.bin", 24 * kSegment);
  files.Write("short.bin", 24 * kSegment - 1);
  const std::string h24 = files.Path("h24.bin");
  const auto history = [&](json extra) {
    json h = {{"file", h24}, {"segments", 24}};
    if (!extra.is_null()) h.update(extra);
    return h;
  };
  struct Row {
    json station;
    std::string message_part;
  };
  const Row rows[] = {
      {{{"history", history({{"file", files.Path("short.bin")}})}},
       "history.file: \"" + files.Path("short.bin") +
           "\" holds 34559 bytes; 24 segments are 34560"},
      {{{"history", history({{"segments", 48}})}}, "holds 34560 bytes; 48 segments are 69120"},
      {{{"history", history({{"file", files.Path("none.bin")}})}},
       "history.file: \"" + files.Path("none.bin") + "\" is not a readable file"},
      {{{"history", history({{"segments", 30}})}}, "history.segments: expected 24 or 48, got 30"},
      {{{"history", {{"file", h24}}}}, "history.segments: required"},
      {{{"history", history({{"faults", {{{"segment", 3}, {"fault", "explode"}}}}})}},
       "history.faults[0].fault: expected \"bad_check\""},
      {{{"history", history({{"faults", {{{"segment", 24}, {"fault", "drop"}}}}})}},
       "history.faults[0].segment: expected 0 to 23, got 24"},
      {{{"history",
         history({{"faults", {{{"segment", 1}, {"fault", "silence"}, {"request", 0}}}}})}},
       "history.faults[0].request: expected 1 to"},
      {{{"history",
         history({{"faults", {{{"segment", 1}, {"fault", "silence"}, {"after_bytes", 5}}}}})}},
       "history.faults[0].after_bytes: only for \"drop\""},
      {{{"history",
         history({{"faults", {{{"segment", 1}, {"fault", "drop"}, {"after_bytes", 1441}}}}})}},
       "history.faults[0].after_bytes: expected 0 to 1440"},
      {{{"history", history({{"faults",
                              {{{"segment", 1}, {"fault", "drop"}},
                               {{"segment", 1}, {"fault", "silence"}, {"request", 1}}}}})}},
       "history.faults[1]: a second fault for request 1 of segment 1"},
      {{{"history", history({{"prefx", "\r\n"}})}}, "history.prefx: unknown key"},
      {{{"type", "history"}}, "the \"history\" object is required"},
      {{{"type", "reply"}, {"history", history({})}}, "belongs to a history station"},
      {{{"history", history({})}, {"answer", "x"}}, "history station: unknown key \"answer\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.station.dump());
    try {
      ParseScenario(json{{"numbers", {{"+79000000001", {{"station", row.station}}}}}});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("numbers \"+79000000001\": "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(row.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(HistoryStationScenario, AFileNameIsTakenFromTheScenariosFolder) {
  SegmentFiles files;
  fs::create_directory(files.folder() / "stations");
  const std::string data = files.Write("stations/h24.bin", 24 * kSegment);
  const std::string scenario_path = files.Path("scenario.json");
  std::ofstream(scenario_path) << json{{"numbers",
                                        {{"+79000000001", Station({{"file", "stations/h24.bin"},
                                                                   {"segments", 24}})}}}}
                                      .dump();
  ASSERT_NE(fs::current_path(), files.folder());
  ModemFixture m(LoadScenario(scenario_path));
  m.QuietVerbose();
  m.SendAndWait("ATQ0\r", 20);
  Dial(m, "+79000000001");
  const std::string expected = Answer(data, "SEGMENT=00007", 7);
  EXPECT_EQ(m.ExchangeCount("#USMH", expected.size()), expected);
}

}  // namespace
}  // namespace modemsim
