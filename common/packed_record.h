#pragma once
// Access to the packed little-endian records exchanged with the monitor and the
// servers: numbers at fixed byte offsets, Pascal-style short strings (a length byte,
// then a fixed capacity of bytes) and zero-terminated texts in fixed fields. Records
// come from outside and may be shorter than their layout says, so every access is
// checked against the record's size and throws std::out_of_range, naming the offset,
// the width and the record size, instead of touching a byte outside it. Numbers are
// little-endian whatever the host is. Texts are bytes (Windows-1251) and are never
// converted here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

// The longest short string a length byte can describe.
inline constexpr size_t kMaxShortStringCapacity = 255;

// A read-only view over a record; the bytes must outlive it.
class PackedReader {
 public:
  explicit PackedReader(std::span<const uint8_t> record) : record_(record) {}

  size_t size() const { return record_.size(); }

  uint8_t GetU8(size_t offset) const;
  uint16_t GetU16(size_t offset) const;
  uint32_t GetU32(size_t offset) const;
  uint64_t GetU64(size_t offset) const;
  int8_t GetI8(size_t offset) const;
  int16_t GetI16(size_t offset) const;
  int32_t GetI32(size_t offset) const;
  int64_t GetI64(size_t offset) const;
  float GetFloat(size_t offset) const;    // IEEE single, 4 bytes
  double GetDouble(size_t offset) const;  // IEEE double, 8 bytes

  // The string of the field of capacity + 1 bytes at `offset`. A length byte above
  // the capacity is taken as the capacity. Throws std::invalid_argument when the
  // capacity exceeds kMaxShortStringCapacity.
  std::string GetShortString(size_t offset, size_t capacity) const;

  // The bytes of the `field_size`-byte field at `offset` up to its first zero byte,
  // or the whole field when it holds none.
  std::string GetZeroText(size_t offset, size_t field_size) const;

  // The `count` bytes at `offset`, as a view into the record.
  std::span<const uint8_t> GetBytes(size_t offset, size_t count) const;

 private:
  std::span<const uint8_t> record_;
};

// A writable view over a record; it reads as a PackedReader too.
class PackedWriter : public PackedReader {
 public:
  explicit PackedWriter(std::span<uint8_t> record) : PackedReader(record), writable_(record) {}

  void SetU8(size_t offset, uint8_t value);
  void SetU16(size_t offset, uint16_t value);
  void SetU32(size_t offset, uint32_t value);
  void SetU64(size_t offset, uint64_t value);
  void SetI8(size_t offset, int8_t value);
  void SetI16(size_t offset, int16_t value);
  void SetI32(size_t offset, int32_t value);
  void SetI64(size_t offset, int64_t value);
  void SetFloat(size_t offset, float value);
  void SetDouble(size_t offset, double value);

  // Writes the length byte and the bytes into the field of capacity + 1 bytes at
  // `offset`: a longer text is cut to the capacity, and the rest of the field is
  // zero-filled. Throws std::invalid_argument when the capacity exceeds
  // kMaxShortStringCapacity.
  void SetShortString(size_t offset, size_t capacity, std::string_view bytes);

  // Writes at most field_size - 1 bytes of `text` into the `field_size`-byte field at
  // `offset` and zero-fills the rest, so the field always holds a terminating zero.
  // Throws std::invalid_argument for a field of 0 bytes, which has no room for it.
  void SetZeroText(size_t offset, size_t field_size, std::string_view text);

  void SetBytes(size_t offset, std::span<const uint8_t> bytes);

 private:
  std::span<uint8_t> writable_;
};

}  // namespace common
