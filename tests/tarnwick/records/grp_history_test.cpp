// The GRP daily history's pure parts: the monitor's notice, the file's layout, the
// conversion of raw samples and the record a channel of the file becomes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/records/device_time.h"
#include "tarnwick/records/grp_history_file.h"
#include "tarnwick/records/grp_history_record.h"
#include "tests/tarnwick/support/history_fixtures.h"

namespace tarnwick {
namespace {

using testing_support::DeviceSeconds;
using testing_support::HistoryChannelSettings;
using testing_support::HistoryFileBuilder;
using testing_support::HistoryNotice;

// --- conversion -------------------------------------------------------------------------

struct ConversionCase {
  // Picks the formula: types 0, 1 and 2 convert, and any other type gives 0.
  uint8_t signal_type;
  float low;
  float high;
  int32_t raw;
  float value;
};

TEST(HistorySampleConversionTest, EachSignalTypeHasItsOwnOffsetAndSpan) {
  // Type 0 is low + (high - low)(raw - 4000)/16000, type 1 is low + (high - low)raw/20000 and type
  // 2 is low + (high - low)raw/5000. Raw values are not clamped: type 0 with raw 0 over 0 to 10
  // gives -2.5, and a falling scale gives 100 - 100 * 8000/16000 = 50.
  const ConversionCase cases[] = {
      // 4 to 20 mA: 4000 is the low value, 20000 the high one.
      {0, 0, 10, 12000, 5.0f},
      {0, 0, 10, 4000, 0.0f},
      {0, 2.5f, 10, 4000, 2.5f},
      {0, 0, 10, 20000, 10.0f},
      {0, 0, 10, 0, -2.5f},
      {0, -1, 1, 8000, -0.5f},
      {0, 100, 0, 12000, 50.0f},  // a falling scale
      // 0 to 20 mA.
      {1, 0, 10, 0, 0.0f},
      {1, 0, 10, 10000, 5.0f},
      {1, 0, 10, 20000, 10.0f},
      {1, 1, 3, 5000, 1.5f},
      // 0 to 5 V.
      {2, 0, 10, 0, 0.0f},
      {2, 0, 10, 2500, 5.0f},
      {2, 0, 10, 5000, 10.0f},
      {2, -4, 4, 65535, -4 + 8 * 65535 / 5000.0f},
      // Types of no known kind.
      {3, 0, 10, 12000, 0.0f},
      {4, 5, 10, 12000, 0.0f},
      {255, 5, 10, 4000, 0.0f},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.signal_type} << " low " << c.low
                                      << " high " << c.high << " raw " << c.raw);
    EXPECT_FLOAT_EQ(ConvertHistorySample(c.signal_type, c.low, c.high, c.raw), c.value);
  }
}

// high - low passes the largest float here: worked out in floats the value would be
// infinite or not a number.
TEST(HistorySampleConversionTest, IsWorkedOutBeyondTheFloatsRange) {
  // For type 1 at 10000 the exact value is -max + 2max * 0.5 = 0, and at 20000 it is max. For type
  // 2 at 1250 it is -max + 2max * 0.25 = -max/2.
  const float huge = std::numeric_limits<float>::max();
  EXPECT_FLOAT_EQ(ConvertHistorySample(1, -huge, huge, 10000), 0.0f);
  EXPECT_FLOAT_EQ(ConvertHistorySample(1, -huge, huge, 20000), huge);
  EXPECT_FLOAT_EQ(ConvertHistorySample(2, -huge, huge, 1250), -huge / 2);
}

// --- names and the end of the day ----------------------------------------------------------

TEST(HistoryEndOfDayTest, TheNameCarries2359) {
  struct Case {
    const char* name;
    bool end_of_day;
  };
  // A name counts as end of day when it contains "23-59" anywhere, at its ends too. Other
  // separators, other times and the empty name do not.
  for (const Case& c :
       {Case{"grp123_2024-03-05_23-59.bin", true}, Case{"23-59", true}, Case{"x23-59x", true},
        Case{"grp123_2024-03-05_12-00.bin", false}, Case{"23-58", false}, Case{"2359", false},
        Case{"23_59", false}, Case{"", false}}) {
    EXPECT_EQ(IsEndOfDayFileName(c.name), c.end_of_day) << c.name;
  }
}

TEST(HistoryEndOfDayTest, AMissingReadingIsTheLowValueTruncatedTowardZero) {
  struct Case {
    float low;
    int32_t raw;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Truncation goes toward zero: 2.9 gives 2, -2.9 gives -2 and -0.5 gives 0. Floats beyond int32
  // clamp to the nearer limit, infinity gives max and NaN gives 0.
  for (const Case& c : {Case{0, 0}, Case{2.9f, 2}, Case{-2.9f, -2}, Case{-0.5f, 0},
                        Case{4000.75f, 4000}, Case{1e20f, std::numeric_limits<int32_t>::max()},
                        Case{-1e20f, std::numeric_limits<int32_t>::min()},
                        Case{inf, std::numeric_limits<int32_t>::max()}, Case{nan, 0}}) {
    EXPECT_EQ(NoReadingAtEndOfDay(c.low), c.raw) << c.low;
  }
}

// --- the notice ------------------------------------------------------------------------

TEST(GrpHistoryNoticeTest, CarriesTheControllerAndTheFileName) {
  // HistoryNotice builds the block from a controller id and a file name.
  const std::vector<uint8_t> block = HistoryNotice(-7, "h_23-59.bin");
  const GrpHistoryNotice notice(block);
  EXPECT_EQ(notice.controller_id(), -7);
  EXPECT_EQ(notice.file_name(), "h_23-59.bin");
}

TEST(GrpHistoryNoticeTest, ANameLongerThanItsFieldIsCutAtTheField) {
  const std::string name(40, 'n');
  const std::vector<uint8_t> block = HistoryNotice(1, name);
  // A 40-character name reads back as its first 31 characters.
  EXPECT_EQ(GrpHistoryNotice(block).file_name(), std::string(31, 'n'));
}

TEST(GrpHistoryNoticeTest, OnlyA36ByteBlockIsANotice) {
  // Only exactly 36 bytes are accepted: empty, one short and one over all throw.
  for (size_t size : {0u, 35u, 37u}) {
    const std::vector<uint8_t> block(size, 0);
    EXPECT_THROW(GrpHistoryNotice{block}, std::invalid_argument) << size;
  }
}

// --- the file --------------------------------------------------------------------------

TEST(GrpHistoryFileTest, ReadsTheHeaderDescriptorsAndSamplesAtTheirPlaces) {
  // carried holds four 32-bit words, read back unsigned, so 0xFFFFFFFF and 0x80000000 return
  // unchanged.
  HistoryChannelSettings first{.channel = 1,
                           .low = -1.5f,
                           .high = 6.25f,
                           .signal_type = 2,
                           .name = "0123456789",
                           .unit = "kPa",
                           .carried = {1, 0xFFFFFFFF, 0x80000000, 7}};
  HistoryChannelSettings last{
      .channel = 12, .low = 3, .high = 4, .signal_type = 1, .name = "", .unit = "C"};
  HistoryFileBuilder builder(123456, DeviceSeconds(2024, 3, 5, 0, 0, 0));
  // Channel 6 is disabled but its name is still read. Channels never given are disabled.
  builder.Channel(first).Channel(last).DisabledChannel({.channel = 6, .name = "off"});
  // Samples sit at both ends of the day for the first and last channels, including 65535.
  builder.Sample(1, 0, 0x1234).Sample(12, 2879, 0xFEDC).Sample(1, 2879, 65535).Sample(12, 0, 1);
  const GrpHistoryFile file(builder.bytes());

  EXPECT_EQ(file.controller_id(), 123456);
  EXPECT_EQ(file.day_seconds(), DeviceSeconds(2024, 3, 5, 0, 0, 0));
  const GrpHistoryChannel c1 = file.channel(1);
  EXPECT_TRUE(c1.enabled);
  EXPECT_EQ(c1.low, -1.5f);
  EXPECT_EQ(c1.high, 6.25f);
  EXPECT_EQ(c1.signal_type, 2);
  EXPECT_EQ(c1.name, "0123456789");
  EXPECT_EQ(c1.unit, "kPa");
  EXPECT_THAT(c1.carried, ::testing::ElementsAre(1u, 0xFFFFFFFFu, 0x80000000u, 7u));
  const GrpHistoryChannel c12 = file.channel(12);
  EXPECT_TRUE(c12.enabled);
  EXPECT_EQ(c12.name, "");
  EXPECT_EQ(c12.unit, "C");
  EXPECT_FALSE(file.channel(6).enabled);
  EXPECT_EQ(file.channel(6).name, "off");
  for (int channel : {2, 3, 4, 5, 7, 8, 9, 10, 11})
    EXPECT_FALSE(file.channel(channel).enabled) << channel;

  EXPECT_EQ(file.sample(1, 0), 0x1234);
  // Channel 12's sample 2879 is the file's last two bytes. 12 * 2880 two-byte samples take 69120
  // of the 69704 bytes.
  EXPECT_EQ(file.sample(12, 2879), 0xFEDC) << "the file's last two bytes";
  EXPECT_EQ(file.sample(1, 2879), 65535);
  EXPECT_EQ(file.sample(12, 0), 1);
}

TEST(GrpHistoryFileTest, RefusesAnotherSizeAndChannelsOrSamplesOutsideTheDay) {
  // Only 69704 bytes are a file. Channels run 1 to 12 and samples 0 to 2879; anything outside is
  // out_of_range.
  for (size_t size : {0u, 69703u, 69705u}) {
    const std::vector<uint8_t> bytes(size, 0);
    EXPECT_THROW(GrpHistoryFile{bytes}, std::invalid_argument) << size;
  }
  // A builder given no channels still yields a full-size file.
  const HistoryFileBuilder builder(1, 0);
  const GrpHistoryFile file(builder.bytes());
  for (int channel : {-1, 0, 13}) {
    EXPECT_THROW(file.channel(channel), std::out_of_range) << channel;
    EXPECT_THROW(file.sample(channel, 0), std::out_of_range) << channel;
  }
  EXPECT_THROW(file.sample(1, 2880), std::out_of_range);
}

// --- a channel as a record -----------------------------------------------------------------

class FillHistoryChannelTest : public ::testing::Test {
 protected:
  // Channel 3, 4 to 20 mA over 0 to 10, its samples 4000 + k, a missing reading at k =
  // 100 and the last one; channel 4 beside it with other samples.
  FillHistoryChannelTest() : builder_(77, DeviceSeconds(2024, 2, 10, 0, 0, 0)) {
    // The descriptor's low is -2.75, so converted values start at -2.75 for raw 4000.
    builder_.Channel({.channel = 3,
                      .low = -2.75f,
                      .high = 10,
                      .signal_type = 0,
                      .name = "Pin",
                      .unit = "MPa",
                      .carried = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4}});
    builder_.Channel({.channel = 4, .low = 0, .high = 1, .signal_type = 1});
    builder_.Samples(3, [](size_t k) { return 4000 + k; });
    // Channel 4 reads 9 throughout, so reading the wrong channel shows in the raw samples.
    builder_.Samples(4, [](size_t) { return 9; });
    // 65535 replaces samples 100 and 2879 as the missing readings.
    builder_.Sample(3, 100, 65535).Sample(3, 2879, 65535);
  }

  std::vector<uint8_t> Fill(bool end_of_day) {
    std::vector<uint8_t> bytes(GrpHistoryRecord::kSize, 0);
    GrpHistoryRecord record(bytes);
    // The record writes into bytes, so returning bytes returns what the fill wrote.
    FillHistoryChannel(GrpHistoryFile(builder_.bytes()), 3, end_of_day, record);
    return bytes;
  }

  HistoryFileBuilder builder_;
};

TEST_F(FillHistoryChannelTest, CopiesTheDescriptorAndConvertsEverySample) {
  std::vector<uint8_t> bytes = Fill(false);
  const GrpHistoryRecord record(bytes);
  EXPECT_EQ(record.low(), -2.75f);
  EXPECT_EQ(record.high(), 10.0f);
  EXPECT_EQ(record.carried(0), 0xA1A2A3A4u);
  EXPECT_EQ(record.carried(1), 0xB1B2B3B4u);
  EXPECT_EQ(record.carried(2), 0xC1C2C3C4u);
  EXPECT_EQ(record.carried(3), 0xD1D2D3D4u);
  EXPECT_EQ(record.channel_name(), "Pin");
  EXPECT_EQ(record.unit(), "MPa");
  for (size_t k = 0; k < GrpHistoryRecord::kSamples; ++k) {
    // Without end of day, 65535 is kept raw and converted like any other sample: -2.75 + 12.75 *
    // 61535/16000.
    const int32_t raw = k == 100 || k == 2879 ? 65535 : static_cast<int32_t>(4000 + k);
    // ASSERT stops at the first bad sample instead of reporting up to 2880 failures.
    ASSERT_EQ(record.raw_sample(k), raw) << k;
    ASSERT_FLOAT_EQ(record.value(k), -2.75f + 12.75f * (raw - 4000) / 16000.0f) << k;
  }
  // day_time is the file's device seconds decoded to a DateTime.
  EXPECT_EQ(record.day_time(), EncodeDateTime({2024, 2, 10, 0, 0, 0}).value());
  // Storing writes the rest.
  EXPECT_EQ(record.org(), "");
  EXPECT_EQ(record.controller_id(), 0);
  EXPECT_EQ(record.part(), 0);
  EXPECT_EQ(record.unique_id(), 0);
  // The fill writes nothing from offset 23180 to the record's end.
  EXPECT_TRUE(std::all_of(bytes.begin() + 23180, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FillHistoryChannelTest, AtTheEndOfTheDayAMissingReadingBecomesTheTruncatedLowValue) {
  std::vector<uint8_t> bytes = Fill(true);
  const GrpHistoryRecord record(bytes);
  for (size_t k : {size_t{100}, size_t{2879}}) {
    // With end of day, each 65535 becomes NoReadingAtEndOfDay(-2.75) = -2 and is converted from
    // -2. Its neighbours 99 and 101 keep 4099 and 4101.
    EXPECT_EQ(record.raw_sample(k), -2) << k;
    EXPECT_FLOAT_EQ(record.value(k), -2.75f + 12.75f * (-2 - 4000) / 16000.0f) << k;
  }
  EXPECT_EQ(record.raw_sample(99), 4099);
  EXPECT_EQ(record.raw_sample(101), 4101);
}

TEST_F(FillHistoryChannelTest, ADayThatDoesNotExistGivesTheZeroDateTime) {
  // The builder is replaced by one whose day, 2023-02-30, does not exist.
  builder_ = HistoryFileBuilder(77, DeviceSeconds(2023, 2, 30, 0, 0, 0));
  builder_.Channel({.channel = 3});
  std::vector<uint8_t> bytes = Fill(false);
  EXPECT_EQ(GrpHistoryRecord(bytes).day_time(), kZeroDateTime);
}

// The record's fields at the offsets its readers (the servers, the acknowledgement) use.
TEST(GrpHistoryRecordTest, FieldsLieAtTheirOffsets) {
  // Raw samples are int32 at 39 + 4k and values are floats at 11559 + 4k, which is 39 + 4 * 2880.
  // The org count byte follows at 23079, right after the 2880 values, then controller id at 23160,
  // part at 23164 and unique id at 23168. The unit's count byte is at 35, leaving three characters
  // before 39.
  std::vector<uint8_t> bytes(GrpHistoryRecord::kSize, 0);
  GrpHistoryRecord record(bytes);
  record.set_raw_sample(0, 0x01020304);
  record.set_raw_sample(2879, 0x05060708);
  record.set_value(0, 1.0f);
  record.set_value(2879, -2.0f);
  record.set_org("org");
  record.set_controller_id(0x0A0B0C0D);
  record.set_part(12);
  record.set_unique_id(3);
  record.set_unit("abc");
  // Reads a little-endian 32-bit word at a byte offset.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                 bytes[at + 3] << 24);
  };
  EXPECT_EQ(u32(39), 0x01020304u);
  EXPECT_EQ(u32(39 + 4 * 2879), 0x05060708u);
  // 0x3F800000 is 1.0f and 0xC0000000 is -2.0f as IEEE 754 single floats.
  EXPECT_EQ(u32(11559), 0x3F800000u);
  EXPECT_EQ(u32(11559 + 4 * 2879), 0xC0000000u);
  EXPECT_EQ(bytes[23079], 3);
  EXPECT_EQ(bytes[23080], 'o');
  EXPECT_EQ(u32(23160), 0x0A0B0C0Du);
  EXPECT_EQ(u32(23164), 12u);
  EXPECT_EQ(u32(23168), 3u);
  EXPECT_EQ(bytes[35], 3);
  EXPECT_EQ(bytes[36], 'a');
  // Sample indexes run 0 to 2879 and carried indexes 0 to 3.
  EXPECT_THROW(record.set_raw_sample(2880, 0), std::out_of_range);
  EXPECT_THROW(record.value(2880), std::out_of_range);
  EXPECT_THROW(record.carried(4), std::out_of_range);
}

}  // namespace
}  // namespace tarnwick
