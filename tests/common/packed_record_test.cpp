/*
 * Checks the little-endian record accessors by comparing raw bytes with what each setter should
 * leave. A PackedWriter is built over a 24-byte array and a PackedReader over a vector, and both
 * are used at odd offsets. The fixture fills the array with a marker byte first, so each test can
 * also prove which bytes were left alone. Getters read values back after setters to show the two
 * agree. Range errors must throw std::out_of_range naming width, offset and record size, with no
 * byte changed, and field-size errors must throw std::invalid_argument.
 */
#include "common/packed_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A byte that still holds this value was never written. It also serves as content for fields that
// are read without having been set.
constexpr uint8_t kUntouched = 0xEE;

// A record filled with a marker byte, so that every test also sees which bytes a
// write left alone.
class PackedRecordTest : public ::testing::Test {
 protected:
  PackedRecordTest() { bytes_.fill(kUntouched); }

  // The bytes of [offset, offset + count).
  std::vector<uint8_t> At(size_t offset, size_t count) const {
    // This does no range check, so callers must keep offset + count within the 24 bytes.
    return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + count);
  }

  // Every byte outside [offset, offset + count) still holds the marker.
  void ExpectUntouchedOutside(size_t offset, size_t count) const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (i >= offset && i < offset + count) continue;
      EXPECT_EQ(bytes_[i], kUntouched) << "byte " << i;
    }
  }

  std::array<uint8_t, 24> bytes_;
  // Declared after bytes_, so the array exists before the writer is bound to it. GetBytes later
  // returns pointers into bytes_, which shows the writer works on this storage in place.
  common::PackedWriter writer_{bytes_};
};

// Offsets 3, 7 and 13 are odd, so the accessors cannot rely on aligned loads. For example, 0x1234
// lands as 0x34 then 0x12, least significant byte first.
TEST_F(PackedRecordTest, UnsignedNumbersAreLittleEndianAtOddOffsets) {
  writer_.SetU16(3, 0x1234);
  EXPECT_THAT(At(3, 2), ElementsAre(0x34, 0x12));
  EXPECT_EQ(writer_.GetU16(3), 0x1234);

  writer_.SetU32(7, 0x89ABCDEF);
  EXPECT_THAT(At(7, 4), ElementsAre(0xEF, 0xCD, 0xAB, 0x89));
  EXPECT_EQ(writer_.GetU32(7), 0x89ABCDEFu);

  writer_.SetU64(13, 0x0102030405060708);
  EXPECT_THAT(At(13, 8), ElementsAre(0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01));
  EXPECT_EQ(writer_.GetU64(13), 0x0102030405060708u);

  writer_.SetU8(1, 0xA5);
  EXPECT_EQ(bytes_[1], 0xA5);

  // These bytes lie between and after the written fields: 0, 2, 5 and 6 around the fields at 1, 3
  // and 7; 11 and 12 before the field at 13; and 21 right after its 8 bytes.
  EXPECT_EQ(bytes_[0], kUntouched);
  EXPECT_EQ(bytes_[2], kUntouched);
  EXPECT_EQ(bytes_[5], kUntouched);
  EXPECT_EQ(bytes_[6], kUntouched);
  EXPECT_EQ(bytes_[11], kUntouched);
  EXPECT_EQ(bytes_[12], kUntouched);
  EXPECT_EQ(bytes_[21], kUntouched);
}

TEST_F(PackedRecordTest, SignedNumbersAreTwosComplementLittleEndian) {
  writer_.SetI8(1, -2);
  EXPECT_THAT(At(1, 1), ElementsAre(0xFE));
  EXPECT_EQ(writer_.GetI8(1), -2);

  writer_.SetI16(3, -2);
  EXPECT_THAT(At(3, 2), ElementsAre(0xFE, 0xFF));
  EXPECT_EQ(writer_.GetI16(3), -2);

  writer_.SetI32(5, std::numeric_limits<int32_t>::min());
  EXPECT_THAT(At(5, 4), ElementsAre(0x00, 0x00, 0x00, 0x80));
  EXPECT_EQ(writer_.GetI32(5), std::numeric_limits<int32_t>::min());

  // The complement of 0x0102030405060708 is 0xFEFDFCFBFAF9F8F7. Adding one gives
  // 0xFEFDFCFBFAF9F8F8, which in little-endian order yields the expected bytes, starting F8, F8.
  writer_.SetI64(9, -0x0102030405060708);
  EXPECT_THAT(At(9, 8), ElementsAre(0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE));
  EXPECT_EQ(writer_.GetI64(9), -0x0102030405060708);

  EXPECT_EQ(bytes_[2], kUntouched);
  EXPECT_EQ(bytes_[17], kUntouched);
}

TEST_F(PackedRecordTest, FloatingPointIsIeeeLittleEndian) {
  writer_.SetFloat(1, -1.5f);
  EXPECT_THAT(At(1, 4), ElementsAre(0x00, 0x00, 0xC0, 0xBF));
  EXPECT_EQ(writer_.GetFloat(1), -1.5f);

  // A date-time value as the records store it: days since 1899-12-30.
  writer_.SetDouble(5, 45000.25);
  EXPECT_THAT(At(5, 8), ElementsAre(0x00, 0x00, 0x00, 0x00, 0x08, 0xF9, 0xE5, 0x40));
  EXPECT_EQ(writer_.GetDouble(5), 45000.25);

  EXPECT_EQ(bytes_[0], kUntouched);
  EXPECT_EQ(bytes_[13], kUntouched);
}

TEST(PackedReader, ReadsNumbersFromForeignBytes) {
  const std::vector<uint8_t> record = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  const common::PackedReader reader(record);
  EXPECT_EQ(reader.size(), record.size());
  EXPECT_EQ(reader.GetU16(1), 0x0201);
  EXPECT_EQ(reader.GetU32(1), 0x04030201u);
  EXPECT_EQ(reader.GetU64(1), 0x0807060504030201u);
  // At offset 8 the pair 0x08, 0xFF forms 0xFF08, which as a signed 16-bit value is 0xFF08 -
  // 0x10000 = -248.
  EXPECT_EQ(reader.GetI8(9), -1);
  EXPECT_EQ(reader.GetI16(8), -248);  // 0xFF08
}

// One refused access: a label for the trace, a call made on the fixture's writer, and a fragment
// that its exception message must contain.
struct OutOfRangeCase {
  const char* name;
  std::function<void(common::PackedWriter&)> access;
  const char* message_part;  // names width, offset and size
};

TEST_F(PackedRecordTest, AccessOutsideTheRecordThrowsAndTouchesNothing) {
  // An offset near the size_t maximum plus a width would wrap round to a small sum, and these
  // cases require that such accesses are still refused. Their expected digits assume a 64-bit
  // size_t.
  const size_t kMax = std::numeric_limits<size_t>::max();
  // Each access has its last byte past offset 23, and even an empty range starting at 25 is
  // refused. Short string fields need capacity + 1 bytes because of the length byte, so capacity 4
  // reports 5 bytes, while zero text fields report the size given.
  const std::vector<OutOfRangeCase> cases = {
      {"u8 just past the end", [](auto& w) { w.GetU8(24); }, "1 bytes at offset 24"},
      {"u16 across the end", [](auto& w) { w.GetU16(23); }, "2 bytes at offset 23"},
      {"u32 across the end", [](auto& w) { w.GetU32(21); }, "4 bytes at offset 21"},
      {"u64 across the end", [](auto& w) { w.GetU64(17); }, "8 bytes at offset 17"},
      {"i64 far away", [](auto& w) { w.GetI64(1000); }, "8 bytes at offset 1000"},
      {"double across the end", [](auto& w) { w.GetDouble(20); }, "8 bytes at offset 20"},
      {"offset that wraps around", [kMax](auto& w) { w.GetU32(kMax - 1); },
       "at offset 18446744073709551614"},
      {"byte count that wraps around", [kMax](auto& w) { w.GetBytes(2, kMax); },
       "18446744073709551615 bytes at offset 2"},
      {"empty range past the end", [](auto& w) { w.GetBytes(25, 0); }, "0 bytes at offset 25"},
      {"short string field across the end", [](auto& w) { w.GetShortString(20, 4); },
       "5 bytes at offset 20"},
      {"zero text field across the end", [](auto& w) { w.GetZeroText(20, 5); },
       "5 bytes at offset 20"},
      {"set u32 across the end", [](auto& w) { w.SetU32(21, 1); }, "4 bytes at offset 21"},
      {"set i16 across the end", [](auto& w) { w.SetI16(23, 1); }, "2 bytes at offset 23"},
      {"set float across the end", [](auto& w) { w.SetFloat(22, 1); }, "4 bytes at offset 22"},
      {"set short string across the end", [](auto& w) { w.SetShortString(20, 4, "ab"); },
       "5 bytes at offset 20"},
      {"set zero text across the end", [](auto& w) { w.SetZeroText(22, 5, "ab"); },
       "5 bytes at offset 22"},
      {"set bytes across the end",
       [](auto& w) {
         const std::array<uint8_t, 3> three = {1, 2, 3};
         w.SetBytes(22, three);
       },
       "3 bytes at offset 22"},
  };
  for (const OutOfRangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.access(writer_);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message_part));
      EXPECT_THAT(e.what(), HasSubstr("record of 24 bytes"));
    }
    // With no window excluded, this checks all 24 bytes, so a refused setter must fail before
    // writing even its in-range part.
    ExpectUntouchedOutside(0, 0);
  }
}

// Accesses that end exactly at 24 pass, as 16 + 8 = 24 does. GetZeroText of 0 bytes is accepted
// here, although SetZeroText refuses a field of 0 bytes.
TEST_F(PackedRecordTest, AccessEndingExactlyAtTheEndIsAllowed) {
  writer_.SetU64(16, 1);
  EXPECT_EQ(writer_.GetU64(16), 1u);
  EXPECT_TRUE(writer_.GetBytes(24, 0).empty());
  EXPECT_EQ(writer_.GetZeroText(24, 0), "");
}

TEST_F(PackedRecordTest, ShortStringWritesLengthBytesAndZeroFill) {
  writer_.SetShortString(1, 5, "ABC");
  // The length byte 3 comes first, then the text, then zeros up to capacity 5, six bytes in all.
  EXPECT_THAT(At(1, 6), ElementsAre(3, 'A', 'B', 'C', 0, 0));
  ExpectUntouchedOutside(1, 6);
  EXPECT_EQ(writer_.GetShortString(1, 5), "ABC");
}

TEST_F(PackedRecordTest, ShortStringLongerThanCapacityIsCut) {
  writer_.SetShortString(1, 4, "ABCDEFG");
  // Seven characters go into a capacity of 4, so the length byte says 4 and nothing spills into
  // byte 6.
  EXPECT_THAT(At(1, 5), ElementsAre(4, 'A', 'B', 'C', 'D'));
  ExpectUntouchedOutside(1, 5);
  EXPECT_EQ(writer_.GetShortString(1, 4), "ABCD");
}

TEST_F(PackedRecordTest, ShortStringOfCapacityZeroKeepsOnlyItsLength) {
  // Even with text given, the length byte records 0 and no byte after it is written.
  writer_.SetShortString(2, 0, "ABC");
  EXPECT_THAT(At(2, 1), ElementsAre(0));
  ExpectUntouchedOutside(2, 1);
  EXPECT_EQ(writer_.GetShortString(2, 0), "");
}

TEST_F(PackedRecordTest, ShortStringLengthByteAboveCapacityIsClamped) {
  // A record from outside that claims 200 characters in a field of 4.
  bytes_[3] = 200;
  bytes_[4] = 'w';
  bytes_[5] = 'x';
  bytes_[6] = 'y';
  bytes_[7] = 'z';
  // The claimed length of 200 is cut to the capacity of 4, so reading stops at byte 7 instead of
  // running past the 24-byte record.
  EXPECT_EQ(writer_.GetShortString(3, 4), "wxyz");
}

TEST_F(PackedRecordTest, ShortStringKeepsWindows1251AndZeroBytes) {
  // The explicit length of 3 keeps the embedded zero byte in the string. Getting it back whole
  // shows that the length byte, not a zero, ends the text.
  const std::string text("\xD1\0\xC7", 3);
  writer_.SetShortString(0, 8, text);
  EXPECT_EQ(writer_.GetShortString(0, 8), text);
}

// A length byte holds at most 255, so capacity 256 is refused before any byte is written. The 300
// bytes leave room for capacity 255 plus its length byte.
TEST(PackedWriter, ShortStringCapacityBeyondLengthByteIsRefused) {
  std::vector<uint8_t> big(300, kUntouched);
  common::PackedWriter writer(big);
  EXPECT_THROW(writer.GetShortString(0, 256), std::invalid_argument);
  EXPECT_THROW(writer.SetShortString(0, 256, "a"), std::invalid_argument);
  EXPECT_EQ(big[0], kUntouched);

  // The 300 characters are cut to 255, so the field spans bytes 0 to 255 and byte 256 must keep
  // the marker.
  writer.SetShortString(0, 255, std::string(300, 'q'));
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(big[256], kUntouched);
  EXPECT_EQ(writer.GetShortString(0, 255), std::string(255, 'q'));
}

TEST_F(PackedRecordTest, ZeroTextIsTerminatedAndZeroFilled) {
  writer_.SetZeroText(1, 15, "+79161234567");
  // The explicit length of 15 keeps the three trailing zeros in the string: 12 characters plus 3
  // zeros fill the field.
  const std::string expected("+79161234567\0\0\0", 15);
  EXPECT_THAT(At(1, 15), ElementsAreArray(expected));
  ExpectUntouchedOutside(1, 15);
  EXPECT_EQ(writer_.GetZeroText(1, 15), "+79161234567");
}

TEST_F(PackedRecordTest, ZeroTextTooLongIsCutToLeaveItsZero) {
  // A field of 5 bytes holds at most 4 characters, because its last byte is kept for the
  // terminating zero.
  writer_.SetZeroText(3, 5, "+12345678");
  EXPECT_THAT(At(3, 5), ElementsAre('+', '1', '2', '3', 0));
  ExpectUntouchedOutside(3, 5);
  EXPECT_EQ(writer_.GetZeroText(3, 5), "+123");
}

TEST_F(PackedRecordTest, ZeroTextFieldOfOneByteHoldsOnlyTheZero) {
  writer_.SetZeroText(4, 1, "abc");
  EXPECT_THAT(At(4, 1), ElementsAre(0));
  ExpectUntouchedOutside(4, 1);
}

TEST_F(PackedRecordTest, ZeroTextFieldOfNoBytesIsRefused) {
  // A field of no bytes has no room for the zero, so the setter refuses it and writes nothing.
  EXPECT_THROW(writer_.SetZeroText(4, 0, "abc"), std::invalid_argument);
  ExpectUntouchedOutside(0, 0);
}

TEST_F(PackedRecordTest, ZeroTextWithoutZeroIsTheWholeField) {
  // A field from outside that the sender did not terminate: reading stops at its end.
  EXPECT_EQ(writer_.GetZeroText(2, 3), "\xEE\xEE\xEE");
}

TEST_F(PackedRecordTest, RawBytesAreCopiedInAndViewedInPlace) {
  const std::array<uint8_t, 4> in = {0, 1, 0xFE, 0xFF};
  writer_.SetBytes(5, in);
  ExpectUntouchedOutside(5, 4);
  const std::span<const uint8_t> view = writer_.GetBytes(5, 4);
  EXPECT_THAT(std::vector<uint8_t>(view.begin(), view.end()), ElementsAreArray(in));
  // The view's data pointer is the array's own, so GetBytes copies nothing, and the span is valid
  // only while the record's storage lives.
  EXPECT_EQ(view.data(), bytes_.data() + 5);
}

TEST_F(PackedRecordTest, RawBytesMayBeCopiedWithinTheSameRecord) {
  for (size_t i = 0; i < 8; ++i)
    bytes_[i] = static_cast<uint8_t>(i);
  // The source [0,6) and the destination [2,8) overlap. The result 0,1,0,1,2,3,4,5 shows the copy
  // acts as if the whole source were read first; a front-to-back copy would give 0,1,0,1,0,1,0,1.
  writer_.SetBytes(2, writer_.GetBytes(0, 6));
  EXPECT_THAT(At(0, 8), ElementsAre(0, 1, 0, 1, 2, 3, 4, 5));
}

}  // namespace
