// The map's objects file read as the agent reads it, and the marker tables and the
// marker list it sends a server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/relay/map_marker_sending.h"
#include "tarnwick/relay/map_objects.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tarnwick/uplink/marker_messages.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::MapDevice;
using ::testing::ElementsAre;

// Captures each log call as one UTF-8 line starting "log " or "error ", so tests can match the
// exact order and level of the messages. The agent's texts arrive in CP1251 and are converted
// here.
class RecordingLog : public tarnwick::LogSink {
 public:
  void Log(std::string_view text) override { lines.push_back("log " + common::Cp1251ToUtf8(text)); }
  void LogError(std::string_view text) override {
    lines.push_back("error " + common::Cp1251ToUtf8(text));
  }
  std::vector<std::string> lines;
};

// Parses the text as an INI file held in memory, so reading can be tested without a file on disk.
std::vector<MapDevice> Read(const std::string& text) {
  return tarnwick::ReadMapDevices(common::IniFile::FromText(text));
}

// --- reading ---------------------------------------------------------------------

TEST(MapNumber, ReadWithTheSeparatorInForce) {
  struct Case {
    const char* text;
    char separator;
    std::optional<double> value;
  };
  // Each row holds a text, the separator in force, and the expected value; nullopt means the text
  // does not read. The separator must match, so "37,618" with '.' fails. A sign, an exponent,
  // surrounding spaces and a missing digit on either side of the separator are accepted. Inner
  // spaces, a second separator, trailing letters, hex, inf, nan and a value too large for a double
  // ("1e999") are rejected.
  const Case cases[] = {
      {"37.618", '.', 37.618},
      {"37,618", ',', 37.618},
      {"37,618", '.', std::nullopt},
      {"37.618", ',', std::nullopt},
      {"-0.5", '.', -0.5},
      {"+12", '.', 12},
      {" 12.5 ", '.', 12.5},
      {".5", '.', 0.5},
      {"5.", '.', 5},
      {"1.5e3", '.', 1500},
      {"1,5E-1", ',', 0.15},
      {"", '.', std::nullopt},
      {".", '.', std::nullopt},
      {"-", '.', std::nullopt},
      {"1e", '.', std::nullopt},
      {"1.2.3", '.', std::nullopt},
      {"12abc", '.', std::nullopt},
      {"1 000", '.', std::nullopt},
      {"0x10", '.', std::nullopt},
      {"inf", '.', std::nullopt},
      {"nan", '.', std::nullopt},
      {"1e999", '.', std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarnwick::ParseMapNumber(c.text, c.separator), c.value)
        << "\"" << c.text << "\" with '" << c.separator << "'";
  }
}

TEST(MapNumber, WrittenShortWithTheSeparator) {
  // Numbers come back in their shortest form with the requested separator, and whole values carry
  // no separator at all, so 55 gives "55".
  EXPECT_EQ(tarnwick::FormatMapNumber(37.618, '.'), "37.618");
  EXPECT_EQ(tarnwick::FormatMapNumber(37.618, ','), "37,618");
  EXPECT_EQ(tarnwick::FormatMapNumber(55, ','), "55");
  EXPECT_EQ(tarnwick::FormatMapNumber(-0.1, '.'), "-0.1");
  EXPECT_EQ(tarnwick::FormatMapNumber(0, '.'), "0");
}

struct ReadCase {
  const char* name;
  std::string text;
  // Each device as "DevID DevType Lon Lat separator".
  std::vector<std::string> devices;
};

// Writes both coordinates with '.' whatever the device was read with, then appends the separator
// the device was read with, so one string shows the values and the separator.
std::string Describe(const MapDevice& d) {
  return std::to_string(d.marker.dev_id) + " " + std::to_string(d.marker.dev_type) + " " +
         tarnwick::FormatMapNumber(d.marker.longitude, '.') + " " +
         tarnwick::FormatMapNumber(d.marker.latitude, '.') + " " + d.decimal_separator;
}

TEST(MapObjects, DevicesInFileOrderWithTheSeparatorTheirLonShows) {
  // The cases show these rules. Only sections with Type exactly 1 are devices, kept in file order.
  // Each Lon holding a comma or dot sets the separator; otherwise the previous one carries over,
  // and Lat is read with it, so "Lat=55.5" after "Lon=37,5" reads as 0. Absent or unreadable
  // numbers become 0. Integers accept the "$" form, so "$10" is 16. Section names match regardless
  // of case, so [P] repeats [p]. Keys before any section belong to no device.
  const ReadCase cases[] = {
      {"devices are Type 1, in file order",
       "[b]\nType=1\nLon=37.5\nLat=55.25\nDevID=7\nDevType=2\n"
       "[a]\nType=1\nLon=38\nLat=56\nDevID=3\nDevType=0\n",
       {"7 2 37.5 55.25 .", "3 0 38 56 ."}},
      {"other types and a missing Type are no devices",
       "[x]\nType=2\nDevID=1\n[y]\nDevID=2\nLon=1.5\n[z]\nType=0\nDevID=3\n[w]\nType=1\nDevID=4\n"
       "[v]\nType=one\nDevID=5\n",
       {"4 0 0 0 ."}},
      {"commas in Lon make the comma the separator",
       "[o]\nType=1\nLon=37,5\nLat=55,25\nDevID=9\n",
       {"9 0 37.5 55.25 ,"}},
      {"the separator stays for a Lon that shows none",
       "[p]\nType=1\nLon=37,5\nLat=55,5\n[q]\nType=1\nLon=38\nLat=56,75\n"
       "[r]\nType=1\nLon=39.5\nLat=57.5\n[s]\nType=1\nLon=40\nLat=58.25\n",
       {"0 0 37.5 55.5 ,", "0 0 38 56.75 ,", "0 0 39.5 57.5 .", "0 0 40 58.25 ."}},
      {"the separator is set by a Lon that does not read",
       "[p]\nType=1\nLon=x,\nLat=55,5\n",
       {"0 0 0 55.5 ,"}},
      {"a Lat written with the other separator is 0",
       "[p]\nType=1\nLon=37,5\nLat=55.5\n",
       {"0 0 37.5 0 ,"}},
      {"missing and unreadable values are 0",
       "[p]\nType=1\nLon=\nLat=north\nDevID=x\nDevType=\n",
       {"0 0 0 0 ."}},
      {"integers as the INI file reads them",
       "[p]\nType=$1\nDevID=$10\nDevType=-3\n",
       {"16 -3 0 0 ."}},
      {"a repeated section name is the first object only",
       "[p]\nType=1\nDevID=1\n[P]\nType=1\nDevID=2\n",
       {"1 0 0 0 ."}},
      {"no sections, no devices", "Type=1\nDevID=1\n", {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> devices;
    for (const MapDevice& d : Read(c.text))
      devices.push_back(Describe(d));
    // Comparing the described strings keeps order, count and separator in one check per case.
    EXPECT_EQ(devices, c.devices);
  }
}

// --- sending ---------------------------------------------------------------------

// A map of `count` devices: DevID 1000 + i, DevType i % 4, positions from i.
std::string Map(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Lines end in CRLF. Lon is 30+i plus .25 and Lat is 50+i plus .5, so every value has a
    // fractional part written with '.'.
    text += "[obj" + std::to_string(i) + "]\r\nType=1\r\nDevID=" + std::to_string(1000 + i) +
            "\r\nDevType=" + std::to_string(i % 4) + "\r\nLon=" + std::to_string(30 + i) +
            ".25\r\nLat=" + std::to_string(50 + i) + ".5\r\n";
  }
  return text;
}

class MapMarkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder, so each
    // test gets its own home. The objects path is then derived from that home.
    std::string pattern = (fs::temp_directory_path() / "map-markers-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    sending_.objects_file = tarnwick::MapObjectsPath(home_);
  }
  // Removes the whole temporary home, including any map the test wrote.
  void TearDown() override { fs::remove_all(home_); }

  void WriteMap(const std::string& text) {
    // Creates map/data under the home so the file lands at MapObjectsPath(home_), which the next
    // test pins down.
    fs::create_directories(home_ / "map" / "data");
    std::ofstream(home_ / "map" / "data" / "objects.ini", std::ios::binary) << text;
  }

  // Reads the map and queues the tables and list for the given server through sending_, which
  // refers to queue_ and log_.
  void Send(const std::string& address) { tarnwick::SendMapMarkers(address, sending_); }

  // The queued messages, decoded.
  std::vector<tarnwick::DecodedMessage> Queued() const {
    std::vector<tarnwick::DecodedMessage> messages;
    // Each queued text carries the agent prefix, which is stripped before decoding. The kind
    // stored with the message must match the kind decoded from its text.
    for (const tarnwick::OutgoingMessage& m : queue_.send_queue()) {
      messages.push_back(tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(m.text)));
      EXPECT_EQ(m.kind, messages.back().kind());
    }
    return messages;
  }

  // The devices of a kind-50 message as DevIDs, up to the first empty entry, and
  // whether every entry after it is zero.
  static std::vector<int32_t> TableIds(const tarnwick::DecodedMessage& m, bool* rest_zero) {
    // The table body starts 33 bytes into the payload, after the agent name field, and runs
    // kMarkerTableSize bytes. Its entries are 24 bytes each, with the DevID as the int32 at offset
    // 4.
    const common::PackedReader body(m.payload().subspan(33, tarnwick::kMarkerTableSize));
    std::vector<int32_t> ids;
    size_t i = 0;
    // A zero DevID ends the used part, and at most 100 entries are read. Every byte from there to
    // the end of the table must be zero for rest_zero to stay true. Map's DevIDs start at 1000, so
    // none ends the scan early.
    for (; i < 100 && body.GetI32(24 * i + 4) != 0; ++i)
      ids.push_back(body.GetI32(24 * i + 4));
    *rest_zero = true;
    for (size_t at = 24 * i; at < tarnwick::kMarkerTableSize; ++at)
      *rest_zero = *rest_zero && body.GetU8(at) == 0;
    return ids;
  }

  // Builds first, first+1, …, first+count-1, so Range(1100, 50) is 1100 through 1149.
  static std::vector<int32_t> Range(int32_t first, int32_t count) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i)
      ids.push_back(first + i);
    return ids;
  }

  fs::path home_;
  RecordingLog log_;
  // The lambda discards each function handed to it, so the tests read the queued messages back
  // from send_queue.
  tarnwick::HeldMessageQueue queue_{[](std::function<void()>) {}};
  // objects_file starts empty, and SetUp fills it once the temporary home exists. sender and log
  // refer to the fixture's queue_ and log_, which are declared before this member and so built
  // first.
  tarnwick::MapMarkerSending sending_{.objects_file = {},  // set with the folder
                                      .agent_name = "relay",
                                      .sender = queue_,
                                      .log = log_};
};

TEST_F(MapMarkersTest, TheObjectsFileIsInTheMapsDataFolderOfTheAgentsFolder) {
  EXPECT_EQ(tarnwick::MapObjectsPath("/opt/agent"), fs::path("/opt/agent/map/data/objects.ini"));
}

// Devices go out 100 per kind-50 table, and one more table always follows the full ones even when
// no device is left. So 250 gives 100, 100, 50; 100 gives 100 then an empty table; 0 gives one
// empty table; 201 gives 100, 100, 1. A kind-51 list always comes last.
TEST_F(MapMarkersTest, TablesOf100ThenAFinalOneThenTheList) {
  struct Case {
    int devices;
    std::vector<size_t> tables;  // devices in each kind-50 message
  };
  for (const Case& c : {Case{250, {100, 100, 50}}, Case{100, {100, 0}}, Case{0, {0}}, Case{1, {1}},
                        Case{201, {100, 100, 1}}}) {
    SCOPED_TRACE(c.devices);
    // The queue keeps messages across cases, so each case starts from an empty one.
    queue_.ClearSendQueue();
    WriteMap(Map(c.devices));
    Send("10.0.0.5");

    const std::vector<tarnwick::DecodedMessage> messages = Queued();
    ASSERT_EQ(messages.size(), c.tables.size() + 1);
    // DevIDs run on from table to table: after a first table of 100 starting at 1000, the second
    // must start at 1100.
    int32_t next = 1000;
    for (size_t t = 0; t < c.tables.size(); ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(messages[t].kind(), 50);
      // Every table has the same payload size however many devices it holds, and every list has
      // its own fixed size.
      EXPECT_EQ(messages[t].payload_size(), 2441u - 8);
      EXPECT_EQ(common::PackedReader(messages[t].payload()).GetShortString(0, 32), "relay");
      bool rest_zero = false;
      EXPECT_EQ(TableIds(messages[t], &rest_zero), Range(next, static_cast<int32_t>(c.tables[t])));
      EXPECT_TRUE(rest_zero);
      next += static_cast<int32_t>(c.tables[t]);
    }
    const tarnwick::DecodedMessage& list = messages.back();
    EXPECT_EQ(list.kind(), 51);
    EXPECT_EQ(list.payload_size(), 4040u - 8);
    // Every table and the list go to the address given to Send.
    for (const tarnwick::OutgoingMessage& m : queue_.send_queue())
      EXPECT_EQ(m.server, "10.0.0.5");
  }
}

TEST_F(MapMarkersTest, EachEntryCarriesTheDevicesTypeIdAndPosition) {
  WriteMap(
      "[a]\nType=1\nDevID=4660\nDevType=3\nLon=37,625\nLat=55,75\n"
      "[skip]\nType=3\nDevID=9\n"
      "[b]\nType=1\nDevID=7\nDevType=0\nLon=1\nLat=-2,5\n");
  Send("10.0.0.5");
  const std::vector<tarnwick::DecodedMessage> messages = Queued();
  ASSERT_EQ(messages.size(), 2u);
  // Each 24-byte entry holds DevType and DevID as int32, then latitude and longitude as doubles,
  // latitude first. The Type 3 section is left out, so the second device follows directly at
  // offset 24.
  const common::PackedReader table(messages[0].payload().subspan(33, tarnwick::kMarkerTableSize));
  EXPECT_EQ(table.GetI32(0), 3);
  EXPECT_EQ(table.GetI32(4), 4660);
  // "55,75" reads as 55.75 because the comma in the first Lon set the separator.
  EXPECT_EQ(table.GetDouble(8), 55.75);
  EXPECT_EQ(table.GetDouble(16), 37.625);
  EXPECT_EQ(table.GetI32(24), 0);
  EXPECT_EQ(table.GetI32(28), 7);
  EXPECT_EQ(table.GetDouble(32), -2.5);
  EXPECT_EQ(table.GetDouble(40), 1);
  // Offset 52 is the DevID of a third entry starting at 48. Zero there means only two entries are
  // filled.
  EXPECT_EQ(table.GetI32(52), 0) << "no third device";

  // The list's name field is one byte shorter: its body starts at 32.
  const auto payload = messages[1].payload();
  EXPECT_EQ(common::PackedReader(payload).GetShortString(0, 31), "relay");
  // List entries are 4 bytes each and start at payload offset 32.
  EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 32, payload.begin() + 32 + 12),
            (std::vector<uint8_t>{3, 0, 0x34, 0x12, 0, 0, 7, 0, 0, 0, 0, 0}));

  // One line per device shows its numbers written back with the map's comma. This includes the
  // second device, whose Lon "1" has no separator of its own. Error-level lines come before the
  // reading and between the tables and the list.
  EXPECT_THAT(
      log_.lines,
      ElementsAre("error чтение карты", "log координаты DevID=4660 DevType=3 Lon=37,625 Lat=55,75",
                  "log координаты DevID=7 DevType=0 Lon=1 Lat=-2,5", "log посылка маркеров карты",
                  "error обновл. маркеров", "log посылка списка маркеров карты"));
}

TEST_F(MapMarkersTest, MoreThan1000DevicesAreLoggedAndTheListHoldsTheFirst1000) {
  WriteMap(Map(1003));
  Send("10.0.0.5");
  const std::vector<tarnwick::DecodedMessage> messages = Queued();
  // 1003 devices fill ten tables of 100 and an eleventh of 3, so positions are never cut even
  // though the list is.
  ASSERT_EQ(messages.size(), 11u + 1) << "every device's position is sent";
  const auto list = messages.back().payload().subspan(32, tarnwick::kMarkerListSize);
  const common::PackedReader reader(list);
  // List entries follow map order: entry i has DevType i % 4 in its first byte and DevID 1000 + i
  // as a 16-bit value at offset 2.
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(reader.GetU16(4 * i + 2), 1000 + i) << i;
    ASSERT_EQ(reader.GetU8(4 * i), i % 4) << i;
  }
  // The overflow is reported once per sending, not once for each device left out.
  EXPECT_EQ(std::count(log_.lines.begin(), log_.lines.end(),
                       "error the marker list has room for 1000 devices: 1003 are in the map, "
                       "the last 3 are left out"),
            1);
}

TEST_F(MapMarkersTest, NoMapSendsNothingAndSaysNothing) {
  // A missing objects file is no error: no message is queued and no line is logged.
  Send("10.0.0.5");
  EXPECT_TRUE(queue_.send_queue().empty());
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(MapMarkersTest, AMapThatCannotBeReadIsLoggedAndSendsNothing) {
  // A folder in place of the file makes reading fail rather than find nothing, so the failure path
  // runs and its one logged line names the file.
  fs::create_directories(tarnwick::MapObjectsPath(home_));  // a folder where the file should be
  Send("10.0.0.5");
  EXPECT_TRUE(queue_.send_queue().empty());
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_THAT(log_.lines[0], ::testing::HasSubstr("objects.ini"));
}

}  // namespace
