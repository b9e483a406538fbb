#pragma once
// CShiftRegister: the last few bytes a job has received, by whose tail every modem and
// station reply is recognised. Each new byte pushes the oldest one out; a reply is
// recognised when the bytes received last equal it, byte for byte.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace dialvane {

class CShiftRegister {
 public:
  // A length of 0 is fatal: "Bad length for Shift Register specified".
  explicit CShiftRegister(std::uint32_t length);

  CShiftRegister(const CShiftRegister&) = delete;
  CShiftRegister& operator=(const CShiftRegister&) = delete;

  // Forgets what was pushed; the bytes stay but no longer count.
  void Clear() { count_ = 0; }
  void Push(std::uint8_t byte);

  // True when `text` is no longer than what was pushed since the last Clear and the
  // last bytes equal it. An empty text always matches.
  bool EndsWith(std::string_view text) const;
  bool NotEndsWith(std::string_view text) const { return !EndsWith(text); }
  // Tries the texts in order; at the first that matches, remembers its index in
  // matched() and answers true.
  bool EndsWithOneOf(std::initializer_list<std::string_view> texts);
  bool NotEndsWithOneOf(std::initializer_list<std::string_view> texts) {
    return !EndsWithOneOf(texts);
  }

  std::uint32_t length() const { return length_; }
  std::uint32_t count() const { return count_; }
  std::uint32_t matched() const { return matched_; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint32_t length_;
  std::uint32_t count_ = 0;
  std::uint32_t matched_ = 0;
};

}  // namespace dialvane
