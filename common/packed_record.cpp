/*
 * Reads and writes fixed-layout binary records by byte offset into a span. Every access goes
 * through CheckedField, which throws std::out_of_range rather than touch bytes outside the record.
 * Integers are little-endian whatever the host's byte order, built one byte at a time by Load and
 * Store. Signed and floating-point values travel as the unsigned bit pattern of the same width.
 * Texts come in two layouts: a length-prefixed short string, and a zero-terminated text padded
 * with zeros.
 */
#include "common/packed_record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace common {
namespace {

// The `width` bytes at `offset`. Written so that no sum can wrap around.
template <typename Byte>
std::span<Byte> CheckedField(std::span<Byte> record, size_t offset, size_t width) {
  // offset 10 with width SIZE_MAX on a 16-byte record is refused here instead of wrapping. A
  // zero-width field at offset == size is allowed.
  if (offset > record.size() || width > record.size() - offset) {
    throw std::out_of_range("packed record: " + std::to_string(width) + " bytes at offset " +
                            std::to_string(offset) + " do not fit in a record of " +
                            std::to_string(record.size()) + " bytes");
  }
  return record.subspan(offset, width);
}

// Rejects capacities that one length byte could not record. Because it runs before CheckedField,
// capacity + 1 cannot overflow there.
void CheckShortStringCapacity(size_t capacity) {
  if (capacity > kMaxShortStringCapacity) {
    throw std::invalid_argument("packed record: a short string cannot hold " +
                                std::to_string(capacity) + " bytes, a length byte counts to " +
                                std::to_string(kMaxShortStringCapacity));
  }
}

template <typename Unsigned>
Unsigned Load(std::span<const uint8_t> record, size_t offset) {
  const std::span<const uint8_t> field = CheckedField(record, offset, sizeof(Unsigned));
  Unsigned value = 0;
  for (size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Byte i goes to bits 8*i, so bytes 34 12 give 0x1234. The byte is cast to Unsigned before the
    // shift, so that for uint64_t a shift of up to 56 is made in 64 bits.
    value |= static_cast<Unsigned>(static_cast<Unsigned>(field[i]) << (8 * i));
  }
  return value;
}

template <typename Unsigned>
void Store(std::span<uint8_t> record, size_t offset, Unsigned value) {
  const std::span<uint8_t> field = CheckedField(record, offset, sizeof(Unsigned));
  for (size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Lowest byte first, the inverse of Load.
    field[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::string AsString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

uint8_t PackedReader::GetU8(size_t offset) const {
  return Load<uint8_t>(record_, offset);
}
uint16_t PackedReader::GetU16(size_t offset) const {
  return Load<uint16_t>(record_, offset);
}
uint32_t PackedReader::GetU32(size_t offset) const {
  return Load<uint32_t>(record_, offset);
}
uint64_t PackedReader::GetU64(size_t offset) const {
  return Load<uint64_t>(record_, offset);
}

int8_t PackedReader::GetI8(size_t offset) const {
  // The unsigned pattern is converted modulo 2^N, so a stored 0xFF reads as -1.
  return static_cast<int8_t>(Load<uint8_t>(record_, offset));
}
int16_t PackedReader::GetI16(size_t offset) const {
  return static_cast<int16_t>(Load<uint16_t>(record_, offset));
}
int32_t PackedReader::GetI32(size_t offset) const {
  return static_cast<int32_t>(Load<uint32_t>(record_, offset));
}
int64_t PackedReader::GetI64(size_t offset) const {
  return static_cast<int64_t>(Load<uint64_t>(record_, offset));
}

float PackedReader::GetFloat(size_t offset) const {
  // bit_cast reinterprets the stored bits without any numeric conversion, so SetFloat and GetFloat
  // round-trip the exact pattern.
  return std::bit_cast<float>(Load<uint32_t>(record_, offset));
}
double PackedReader::GetDouble(size_t offset) const {
  return std::bit_cast<double>(Load<uint64_t>(record_, offset));
}

std::string PackedReader::GetShortString(size_t offset, size_t capacity) const {
  CheckShortStringCapacity(capacity);
  const std::span<const uint8_t> field = CheckedField(record_, offset, capacity + 1);
  // A length byte above capacity is clamped, so a damaged record cannot be read past its field:
  // capacity 10 with a length byte of 200 gives 10 bytes.
  const size_t length = std::min<size_t>(field[0], capacity);
  return AsString(field.subspan(1, length));
}

std::string PackedReader::GetZeroText(size_t offset, size_t field_size) const {
  const std::span<const uint8_t> field = CheckedField(record_, offset, field_size);
  // If the field holds no zero, all field_size bytes are returned.
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return AsString(field.first(static_cast<size_t>(end - field.begin())));
}

std::span<const uint8_t> PackedReader::GetBytes(size_t offset, size_t count) const {
  // Returns a view into the same bytes as record_, not a copy.
  return CheckedField(record_, offset, count);
}

void PackedWriter::SetU8(size_t offset, uint8_t value) {
  Store(writable_, offset, value);
}
void PackedWriter::SetU16(size_t offset, uint16_t value) {
  Store(writable_, offset, value);
}
void PackedWriter::SetU32(size_t offset, uint32_t value) {
  Store(writable_, offset, value);
}
void PackedWriter::SetU64(size_t offset, uint64_t value) {
  Store(writable_, offset, value);
}

void PackedWriter::SetI8(size_t offset, int8_t value) {
  Store(writable_, offset, static_cast<uint8_t>(value));
}
void PackedWriter::SetI16(size_t offset, int16_t value) {
  Store(writable_, offset, static_cast<uint16_t>(value));
}
void PackedWriter::SetI32(size_t offset, int32_t value) {
  Store(writable_, offset, static_cast<uint32_t>(value));
}
void PackedWriter::SetI64(size_t offset, int64_t value) {
  Store(writable_, offset, static_cast<uint64_t>(value));
}

void PackedWriter::SetFloat(size_t offset, float value) {
  Store(writable_, offset, std::bit_cast<uint32_t>(value));
}
void PackedWriter::SetDouble(size_t offset, double value) {
  Store(writable_, offset, std::bit_cast<uint64_t>(value));
}

void PackedWriter::SetShortString(size_t offset, size_t capacity, std::string_view bytes) {
  CheckShortStringCapacity(capacity);
  const std::span<uint8_t> field = CheckedField(writable_, offset, capacity + 1);
  // Longer text is cut to capacity bytes, and the rest of the field is zero-filled so no old bytes
  // remain: capacity 5 with abc writes 3, a, b, c, 0, 0.
  const size_t length = std::min(bytes.size(), capacity);
  field[0] = static_cast<uint8_t>(length);
  const auto after = std::copy_n(bytes.begin(), length, field.begin() + 1);
  std::fill(after, field.end(), uint8_t{0});
}

void PackedWriter::SetZeroText(size_t offset, size_t field_size, std::string_view text) {
  // Without this check, field_size - 1 below would wrap to SIZE_MAX.
  if (field_size == 0) {
    throw std::invalid_argument("packed record: a zero-terminated text at offset " +
                                std::to_string(offset) +
                                " needs a field of at least 1 byte for its zero");
  }
  const std::span<uint8_t> field = CheckedField(writable_, offset, field_size);
  // One byte is kept for the terminator: field_size 4 with abcdef writes a, b, c, 0.
  const size_t length = std::min(text.size(), field_size - 1);
  const auto after = std::copy_n(text.begin(), length, field.begin());
  std::fill(after, field.end(), uint8_t{0});
}

void PackedWriter::SetBytes(size_t offset, std::span<const uint8_t> bytes) {
  // An empty `bytes` still has its offset checked, so an offset past the end throws even though
  // nothing is copied.
  const std::span<uint8_t> field = CheckedField(writable_, offset, bytes.size());
  // memmove, because a caller may copy one part of the record over another.
  if (!bytes.empty()) std::memmove(field.data(), bytes.data(), bytes.size());
}

}  // namespace common
