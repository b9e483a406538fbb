// The device record layouts as the agent touches them, and the decodings beside them:
// reason names, state flag words, device times and the dial-error lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_info_header.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/records/state_flags.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Bytes 0, 1, 2, ... wrapping at 251, so that a field read from the wrong offset shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Wrapping at 251 rather than 256 means byte i and byte i + 256 hold different values, since (i
  // + 256) mod 251 is (i + 5) mod 251. So a field read 256 bytes off still shows.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  // The value is written little-endian: byte offset + i gets bits 8i to 8i + 7. For example, 77 at
  // offset 4 becomes 4D 00 00 00.
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PutShortString(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  // The string is length-prefixed: one count byte, cast to 8 bits, then the characters. Bytes
  // after the text keep their old values.
  bytes.at(offset) = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + offset + 1);
}

// The offsets whose bytes differ between two records of the same size.
std::set<size_t> ChangedOffsets(const std::vector<uint8_t>& before,
                                const std::vector<uint8_t>& after) {
  std::set<size_t> changed;
  // Indexes run over before only, so after must be at least as long as before.
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) changed.insert(i);
  }
  return changed;
}

std::set<size_t> Range(size_t offset, size_t size) {
  std::set<size_t> range;
  // The range is half-open. Range(105, 33) is the count byte at 105 and the 32 characters after
  // it.
  for (size_t i = offset; i < offset + size; ++i)
    range.insert(i);
  return range;
}

std::set<size_t> Union(std::initializer_list<std::set<size_t>> sets) {
  // The set merges duplicates, so overlapping ranges count once.
  std::set<size_t> all;
  for (const auto& s : sets)
    all.insert(s.begin(), s.end());
  return all;
}

TEST(DeviceInfoHeader, FieldsAreTheThreeWordsAfterTheFirst) {
  // The header is 16 bytes. Its first word is read by none of the three getters.
  std::vector<uint8_t> bytes(16, 0);
  PutU32(bytes, 4, 77);
  PutU32(bytes, 8, 4);
  PutU32(bytes, 12, 0xFFFFFFFF);
  DeviceInfoHeader header(bytes);
  EXPECT_EQ(header.device_id(), 77);
  EXPECT_EQ(header.reason(), 4);
  // error_flag is read signed, so all bits set give -1.
  EXPECT_EQ(header.error_flag(), -1);

  // The setter writes through to bytes. -2 in two's complement is FE FF FF FF, stored low byte
  // first.
  header.set_reason(-2);
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12),
              ElementsAre(0xFE, 0xFF, 0xFF, 0xFF));
}

TEST(SkzStationRecord, ReadsTheFieldsAtTheirOffsets) {
  std::vector<uint8_t> bytes = Pattern(670);
  PutU32(bytes, 0, 123456);
  // The name is stored as Windows-1251 bytes; the test converts UTF-8 into and out of that code
  // page around it.
  PutShortString(bytes, 24, common::Utf8ToCp1251("СКЗ Заречная"));
  PutShortString(bytes, 105, "agent-1");
  bytes[405] = 0x20;  // bit 5
  bytes[406] = 0x80;  // bit 15
  // offset441_nonzero reads bytes 441 and 442 together as one 16-bit value.
  bytes[441] = 0;
  bytes[442] = 0;
  // unique_id is read signed, so 0xFFFFFFFE gives -2.
  PutU32(bytes, 579, 0xFFFFFFFE);
  bytes[583] = 1;
  const SkzStationRecord station(bytes);
  EXPECT_EQ(station.station_id(), 123456);
  EXPECT_EQ(common::Cp1251ToUtf8(station.name()), "СКЗ Заречная");
  EXPECT_EQ(station.org(), "agent-1");
  EXPECT_EQ(station.state_flags(), 0x8020);
  EXPECT_FALSE(station.offset441_nonzero());
  EXPECT_EQ(station.unique_id(), -2);
  EXPECT_TRUE(station.skip_marked());

  // The record views bytes rather than copying them, so these edits show at once. A 2 at 583 is no
  // skip mark, so skip_marked tests for 1, not for any nonzero byte.
  bytes[442] = 1;  // only the high byte of the 16-bit value
  bytes[583] = 2;
  EXPECT_TRUE(station.offset441_nonzero());
  EXPECT_FALSE(station.skip_marked());
}

TEST(SkzStationRecord, WritesOnlyOrgAndUniqueId) {
  std::vector<uint8_t> bytes = Pattern(670);
  const std::vector<uint8_t> before = bytes;
  SkzStationRecord station(bytes);
  station.set_org(std::string(40, 'A'));  // cut to 32
  station.set_unique_id(0x01020304);
  EXPECT_EQ(station.org(), std::string(32, 'A'));
  EXPECT_EQ(bytes[105], 32);
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 579, bytes.begin() + 583),
              ElementsAre(4, 3, 2, 1));
  // The set compares equal only because every written byte differs from the pattern byte it
  // replaced. For example, offset 579 held 77 (579 mod 251) and now holds 4.
  EXPECT_EQ(ChangedOffsets(before, bytes), Union({Range(105, 33), Range(579, 4)}));
}

// The block is 686 bytes: the 16-byte header, then the 670-byte station. The reason sits at byte 8
// and the station's id at byte 16.
TEST(StationInfoBlock, IsTheHeaderThenTheStation) {
  std::vector<uint8_t> bytes = Pattern(686);
  PutU32(bytes, 8, 3);
  PutU32(bytes, 16, 555);
  const StationInfoBlock block(bytes);
  EXPECT_EQ(block.header().reason(), 3);
  EXPECT_EQ(block.station().station_id(), 555);
  // The station is a view into the same buffer starting at byte 16, not a copy.
  EXPECT_EQ(block.station().bytes().data(), bytes.data() + 16);
}

TEST(StationInfoBlock, ListStationIsStoredBehindAnAddDeviceHeader) {
  const std::vector<uint8_t> record = Pattern(670);
  // The header gets reason 3, the code ReasonName calls REASON_ADD_DEVICE. Its device_id stays 0
  // even though the record's first word is 0x03020100.
  const StationInfoBytes block = BuildListStationBlock(record);
  EXPECT_THAT(std::vector<uint8_t>(block.begin(), block.begin() + 16),
              ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(std::vector<uint8_t>(block.begin() + 16, block.end()), ElementsAreArray(record));
}

// Gives one controller class's record size and the offsets of its name, org, unique_id and
// storing_time fields.
struct ControllerCase {
  DeviceClass device_class;
  size_t size;
  size_t name;
  size_t org;
  size_t unique_id;
  // storing_time is always the record's last 8 bytes: 1499 + 8 = 1507, 495 + 8 = 503 and 442 + 8 =
  // 450.
  size_t storing_time;
};

// Lets gtest print a failing case by its layout's label.
void PrintTo(const ControllerCase& c, std::ostream* os) {
  *os << ControllerLayoutOf(c.device_class).what;
}

class ControllerRecordTest : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(ControllerRecordTest, ReadsAndWritesItsFieldsAndNothingElse) {
  const ControllerCase& c = GetParam();
  std::vector<uint8_t> bytes = Pattern(c.size);
  PutU32(bytes, 0, 987654);
  // In every class org begins 64 bytes after name, so the count byte plus 63 characters fill the
  // name field exactly.
  PutShortString(bytes, c.name, std::string(63, 'n'));
  PutShortString(bytes, c.org, "monitor's org");
  PutU32(bytes, c.unique_id, 42);
  const std::vector<uint8_t> before = bytes;

  ControllerRecord record(ControllerLayoutOf(c.device_class), bytes);
  EXPECT_EQ(record.device_id(), 987654);
  EXPECT_EQ(record.name(), std::string(63, 'n'));
  EXPECT_EQ(record.org(), "monitor's org");
  EXPECT_EQ(record.unique_id(), 42);

  record.set_org("agent");
  record.set_unique_id(7);
  // 45000.25 is exact in a double, so the read-back compares equal.
  record.set_storing_time(45000.25);
  EXPECT_EQ(record.org(), "agent");
  EXPECT_EQ(record.unique_id(), 7);
  EXPECT_EQ(record.storing_time(), 45000.25);
  // The double 45000.25 is 0x40E5F90800000000; it is stored low byte first and ends exactly at the
  // record's end.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + c.storing_time, bytes.end()),
              ElementsAre(0x00, 0x00, 0x00, 0x00, 0x08, 0xF9, 0xE5, 0x40));
  // Nothing outside the three fields may change.
  const std::set<size_t> fields =
      Union({Range(c.org, 33), Range(c.unique_id, 4), Range(c.storing_time, 8)});
  // Each changed byte must lie in the org, unique_id or storing_time field. Unlike the SKZ test,
  // this does not demand that every field byte changes.
  for (size_t offset : ChangedOffsets(before, bytes)) {
    EXPECT_TRUE(fields.contains(offset)) << "byte " << offset << " changed";
  }
}

TEST_P(ControllerRecordTest, RefusesBytesOfAnotherSize) {
  const ControllerCase& c = GetParam();
  // Empty, one byte short, one byte over and 2048 bytes, the size of a report's area, are all
  // refused.
  for (size_t size : {size_t{0}, c.size - 1, c.size + 1, size_t{2048}}) {
    std::vector<uint8_t> bytes(size);
    EXPECT_THROW(ControllerRecord(ControllerLayoutOf(c.device_class), bytes), std::invalid_argument)
        << size;
  }
}

TEST_P(ControllerRecordTest, RebuiltReportCarriesTheStoredRecord) {
  const ControllerCase& c = GetParam();
  std::vector<uint8_t> stored = Pattern(c.size);
  PutU32(stored, 0, 0x11223344);
  // Reason 4 is the code ReasonName calls REASON_SET_DEVICE_SETTINGS.
  const ControllerReportBytes bytes = RebuildControllerReport(c.device_class, stored, 4);
  // The rebuilt header has a zero word, then the device id copied from the record's first four
  // bytes, then the reason, then a zero error flag.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
              ElementsAre(0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 4, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 16 + c.size),
              ElementsAreArray(stored));
  // Past the record, the rest of the report is filled with zeros.
  EXPECT_TRUE(
      std::all_of(bytes.begin() + 16 + c.size, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_P(ControllerRecordTest, RebuildTakesNoMoreThanTheLayoutAndPadsAShortRow) {
  const ControllerCase& c = GetParam();
  // A DATA blob longer than the record: only the record is carried.
  const std::vector<uint8_t> long_row(64000, 0xEE);
  // Only layout-size bytes are copied: the record's last byte is 0xEE and the next byte is 0.
  ControllerReportBytes bytes = RebuildControllerReport(c.device_class, long_row, 0);
  EXPECT_EQ(bytes[16 + c.size - 1], 0xEE);
  EXPECT_EQ(bytes[16 + c.size], 0);

  // A blob cut short, too short even for the identifier.
  const std::vector<uint8_t> short_row = {0x05, 0x01};
  // Only two bytes are present. They fill the low half of the record's id field and the rest is
  // zero-padded, so the header's device_id, taken from that padded record, reads 0x0105.
  bytes = RebuildControllerReport(c.device_class, short_row, 2);
  EXPECT_EQ(ControllerReport(bytes).header().device_id(), 0x0105);
  EXPECT_EQ(ControllerReport(bytes).header().reason(), 2);
  // From byte 18, just past the two copied bytes, everything is zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 18, bytes.end(), [](uint8_t b) { return b == 0; }));
}

// There is one instance per controller class. Test names take the first three characters of the
// layout's label.
INSTANTIATE_TEST_SUITE_P(
    Classes, ControllerRecordTest,
    ::testing::Values(ControllerCase{DeviceClass::kGrp, 1507, 20, 84, 129, 1499},
                      ControllerCase{DeviceClass::kBip, 503, 24, 88, 133, 495},
                      ControllerCase{DeviceClass::kTiz, 450, 24, 88, 133, 442}),
    [](const ::testing::TestParamInfo<ControllerCase>& info) {
      return std::string(ControllerLayoutOf(info.param.device_class).what, 3);
    });

// On GRP records, state_flags is the little-endian 16-bit word at 1451, so 0x34 then 0x12 read
// 0x1234.
TEST(GrpControllerRecord, StateFlagsAreAtOffset1451) {
  std::vector<uint8_t> bytes = Pattern(1507);
  bytes[1451] = 0x34;
  bytes[1452] = 0x12;
  EXPECT_EQ(GrpControllerRecord(bytes).state_flags(), 0x1234);
}

TEST(ControllerReport, RecordStartsAtTheAreasFirstByte) {
  std::vector<uint8_t> bytes = Pattern(2064);
  PutU32(bytes, 16, 31337);
  // The report is 2064 bytes: the 16-byte header and a 2048-byte area. Each class's view starts at
  // the area's first byte, offset 16, though the BIP and TIZ records are shorter than the area.
  const ControllerReport report(bytes);
  EXPECT_EQ(report.area().size(), 2048u);
  EXPECT_EQ(report.grp_record().device_id(), 31337);
  EXPECT_EQ(report.bip_record().device_id(), 31337);
  EXPECT_EQ(report.tiz_record().bytes().data(), bytes.data() + 16);
}

TEST(RecordViews, RefuseBytesOfAnotherSize) {
  std::vector<uint8_t> bytes(4000);
  const std::span<uint8_t> all(bytes);
  // Each view demands its exact size: 16, 670, 686 or 2064 bytes. BuildListStationBlock needs 670,
  // and RebuildControllerReport refuses kSkz.
  EXPECT_THROW(DeviceInfoHeader(all.first(15)), std::invalid_argument);
  EXPECT_THROW(SkzStationRecord(all.first(669)), std::invalid_argument);
  EXPECT_THROW(SkzStationRecord(all.first(686)), std::invalid_argument);
  EXPECT_THROW(StationInfoBlock(all.first(670)), std::invalid_argument);
  EXPECT_THROW(StationInfoBlock(all.first(687)), std::invalid_argument);
  EXPECT_THROW(ControllerReport(all.first(2063)), std::invalid_argument);
  EXPECT_THROW(BuildListStationBlock(all.first(671)), std::invalid_argument);
  EXPECT_THROW(RebuildControllerReport(DeviceClass::kSkz, all.first(686), 0),
               std::invalid_argument);
  try {
    StationInfoBlock block(all.first(685));
    FAIL() << "accepted 685 bytes";
  } catch (const std::invalid_argument& e) {
    // The message gives the needed size and the size it got.
    EXPECT_STREQ(e.what(), "StationInfo block needs 686 bytes, got 685");
  }
}

TEST(ReasonName, KnownCodesByNameOthersAsUnknown) {
  // Codes 0 to 4 have names. Every other code, negatives and both int32 limits included, prints as
  // UNKNOWN with its decimal value.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "REASON_DEVICE_STATE_CHANGED"},
      {1, "REASON_GET_DEVICE_INFO"},
      {2, "REASON_DELETE_DEVICE"},
      {3, "REASON_ADD_DEVICE"},
      {4, "REASON_SET_DEVICE_SETTINGS"},
      {5, "UNKNOWN (5)"},
      {-1, "UNKNOWN (-1)"},
      {std::numeric_limits<int32_t>::min(), "UNKNOWN (-2147483648)"},
      {std::numeric_limits<int32_t>::max(), "UNKNOWN (2147483647)"},
  };
  for (const auto& [reason, name] : cases)
    EXPECT_EQ(ReasonName(reason), name) << reason;
}

// Which booleans a single set bit turns on, bit by bit from bit 0.
TEST(StateFlags, EachBitLandsInItsBoolean) {
  // Row k lists the SKZ booleans that bit k alone turns on. Bits 0, 1, 12 and 13 set none, and the
  // rest follow no order, for example bit 14 to boolean 0 and bit 2 to boolean 10.
  const std::vector<std::vector<size_t>> skz_by_bit = {{},  {},  {10}, {11}, {2}, {7}, {5}, {4},
                                                       {8}, {9}, {1},  {3},  {},  {},  {0}, {6}};
  // Only bits 4 to 7, 10, 11, 14 and 15 reach a GRP boolean, filling indexes 0 to 7 in bit order.
  const std::vector<std::vector<size_t>> grp_by_bit = {{}, {}, {},  {},  {0}, {1}, {2}, {3},
                                                       {}, {}, {4}, {5}, {},  {},  {6}, {7}};
  for (int bit = 0; bit < 16; ++bit) {
    // One bit is set at a time, so a bit that feeds two booleans, or none, shows up.
    const uint16_t word = static_cast<uint16_t>(1u << bit);
    std::vector<size_t> skz_on, grp_on;
    const SkzStates skz = DecodeSkzStateFlags(word);
    for (size_t i = 0; i < skz.size(); ++i) {
      if (skz[i]) skz_on.push_back(i);
    }
    const GrpStates grp = DecodeGrpStateFlags(word);
    for (size_t i = 0; i < grp.size(); ++i) {
      if (grp[i]) grp_on.push_back(i);
    }
    EXPECT_EQ(skz_on, skz_by_bit[bit]) << "bit " << bit;
    EXPECT_EQ(grp_on, grp_by_bit[bit]) << "bit " << bit;
  }
}

TEST(StateFlags, DialErrorIsBit5OrBit15) {
  // 0x7FDF has every bit but 5 and 15 set and gives no dial error. Both decoders agree even though
  // bits 5 and 15 land in different booleans: SKZ 7 and 6, GRP 1 and 7.
  const std::vector<std::pair<uint16_t, bool>> cases = {
      {0x0000, false}, {0x0020, true},  {0x8000, true},
      {0x8020, true},  {0x7FDF, false},  // every other bit
      {0xFFFF, true},
  };
  for (const auto& [word, dial_error] : cases) {
    EXPECT_EQ(HasDialError(DecodeSkzStateFlags(word)), dial_error) << std::hex << word;
    EXPECT_EQ(HasDialError(DecodeGrpStateFlags(word)), dial_error) << std::hex << word;
  }
}

// Seconds of a device time given as its 31-day calendar parts.
uint32_t DeviceSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // In the device calendar every month has 31 days and every year 372, counted from 2000-01-01 as
  // zero. For example, 2000-02-29 12:00 is day 31 + 28 = 59, which is (59 * 24 + 12) * 3600
  // seconds.
  const uint32_t days = static_cast<uint32_t>((year - 2000) * 372 + (month - 1) * 31 + day - 1);
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

TEST(DeviceTime, DecodesToTheDateTimeValue) {
  struct Case {
    uint32_t seconds;
    DateTime expected;
  };
  // A DateTime is days as a double, with the time as the fraction. 36526 is 2000-01-01, and
  // 1900-01-01 encodes to 2.0, so day 0 is 1899-12-30. Device day 59 at noon becomes 36526 + 59.5,
  // and 2000-12-31 06:00 becomes 36526 + 365.25.
  const std::vector<Case> cases = {
      {0, 36526.0},                               // 2000-01-01 00:00:00
      {86399, 36526.0 + 86399 / 86400.0},         // 2000-01-01 23:59:59
      {DeviceSeconds(2000, 1, 31), 36556.0},      // January has its 31st
      {DeviceSeconds(2000, 2, 29, 12), 36585.5},  // 2000 is a leap year
      {DeviceSeconds(2000, 3, 1), 36586.0},
      {DeviceSeconds(2000, 12, 31, 6), 36891.25},
      {DeviceSeconds(2001, 1, 1), 36892.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(DecodeDeviceTime(c.seconds), c.expected) << c.seconds;
}

TEST(DeviceTime, ImpossibleDatesGiveTheZeroDateTime) {
  // The device calendar allows days 29 to 31 in every month. Dates the real calendar lacks decode
  // to kZeroDateTime at any time of day, not into the next month.
  const std::vector<uint32_t> cases = {
      DeviceSeconds(2000, 2, 30),
      DeviceSeconds(2000, 2, 31, 23, 59, 59),
      DeviceSeconds(2001, 2, 29),
      DeviceSeconds(2000, 4, 31),
      DeviceSeconds(2000, 6, 31),
      DeviceSeconds(2000, 9, 31),
      DeviceSeconds(2000, 11, 31, 12, 0, 1),
  };
  for (uint32_t seconds : cases)
    EXPECT_EQ(DecodeDeviceTime(seconds), kZeroDateTime) << seconds;
}

TEST(DeviceTime, LargestCountIsStillAValidTime) {
  // UINT32_MAX seconds is 49710 days and 23295 s, i.e. 06:28:15. 49710 = 133 * 372 + 234, and 234
  // = 7 * 31 + 17 gives 2133-08-18, a real date.
  const CivilDateTime parts = SplitDeviceTime(std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(parts.year, 2133);
  EXPECT_EQ(parts.month, 8);
  EXPECT_EQ(parts.day, 18);
  EXPECT_EQ(parts.hour, 6);
  EXPECT_EQ(parts.minute, 28);
  EXPECT_EQ(parts.second, 15);
  EXPECT_EQ(DecodeDeviceTime(std::numeric_limits<uint32_t>::max()), EncodeDateTime(parts));
}

// 1900-01-01 encodes to 2.0 and 9999-12-31 to 2958465.0. A year outside those, month 0 or 13, day
// 0 or 32, hour 24, minute or second 60, or a negative part gives an empty optional.
TEST(EncodeDateTime, RefusesWhatIsNoDateAndTime) {
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 0, 0, 0}), 2.0);
  EXPECT_EQ(EncodeDateTime({9999, 12, 31, 0, 0, 0}), 2958465.0);
  const std::vector<CivilDateTime> bad = {
      {1899, 12, 31, 0, 0, 0}, {10000, 1, 1, 0, 0, 0}, {2000, 0, 1, 0, 0, 0},
      {2000, 13, 1, 0, 0, 0},  {2000, 1, 0, 0, 0, 0},  {2000, 1, 32, 0, 0, 0},
      {2000, 1, 1, 24, 0, 0},  {2000, 1, 1, 0, 60, 0}, {2000, 1, 1, 0, 0, 60},
      {2000, 1, 1, -1, 0, 0},  {2000, -1, 1, 0, 0, 0},
  };
  for (const CivilDateTime& t : bad) {
    EXPECT_FALSE(EncodeDateTime(t).has_value()) << t.year << "-" << t.month << "-" << t.day << " "
                                                << t.hour << ":" << t.minute << ":" << t.second;
  }
}

DialErrorEntry Entry(int32_t id, bool bit15, bool bit5, bool offset441, bool other = false) {
  // Builds a dial-error entry from a station id, the two dial bits, the offset-441 flag and
  // boolean 0 as some other state.
  DialErrorEntry entry{id, {}, offset441};
  entry.states[kSkzBit15State] = bit15;
  entry.states[kSkzBit5State] = bit5;
  entry.states[0] = other;
  return entry;
}

TEST(SkzDialErrorSuppression, AnswersAsTheEntriesOfTheStationSay) {
  struct Case {
    const char* name;
    std::vector<DialErrorEntry> entries;
    bool already_reported;
  };
  const DialErrorEntry current = Entry(5, false, true, false);
  // Entries of other ids are skipped. For the current id, scanned in the order they were added, a
  // differing offset-441 flag ends with false, equal dial bits end with true, and a difference
  // only in dial bits passes on. Other booleans are ignored, and an empty list gives false.
  const std::vector<Case> cases = {
      {"empty list", {}, false},
      {"other stations only", {Entry(4, false, true, false), Entry(6, false, true, false)}, false},
      {"same error", {Entry(5, false, true, false)}, true},
      {"same error, other booleans differ", {Entry(5, false, true, false, true)}, true},
      {"offset 441 changed", {Entry(5, false, true, true)}, false},
      {"other dial bit", {Entry(5, true, true, false)}, false},
      {"scan passes a different error on to the same one",
       {Entry(5, true, false, false), Entry(5, false, true, false)},
       true},
      {"offset 441 change stops the scan at once",
       {Entry(5, false, true, true), Entry(5, false, true, false)},
       false},
  };
  for (const Case& c : cases) {
    DialErrorList list;
    for (const DialErrorEntry& entry : c.entries)
      list.Add(entry);
    EXPECT_EQ(SkzDialErrorAlreadyReported(list, current), c.already_reported) << c.name;
  }
}

TEST(DialErrorList, RemovesOnlyTheFirstEntryOfAnIdentifier) {
  DialErrorList list;
  list.Add(Entry(1, true, false, false));
  list.Add(Entry(2, false, false, false));
  list.Add(Entry(1, false, true, false));
  // RemoveFirst drops only the earliest entry with id 1. Later entries keep their order.
  list.RemoveFirst(1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.entries()[0].id, 2);
  // The remaining id-1 entry is the later one, with bit 5 set.
  EXPECT_TRUE(list.entries()[1].states[kSkzBit5State]);
  EXPECT_TRUE(list.Contains(1));
  list.RemoveFirst(1);
  list.RemoveFirst(9);  // not there: nothing happens
  EXPECT_FALSE(list.Contains(1));
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace tarnwick
