#include "dialvane/modem/shift_register.h"

#include <cstring>
#include <new>

#include "common/fatal.h"

namespace dialvane {
namespace {

std::uint32_t CheckedLength(std::uint32_t length) {
  if (length == 0) common::Fatal("Bad length for Shift Register specified");
  return length;
}

}  // namespace

CShiftRegister::CShiftRegister(std::uint32_t length) : length_(CheckedLength(length)) {
  buffer_.reset(new (std::nothrow) std::uint8_t[length_]());
  if (!buffer_) common::Fatal("Out of memory for Shift Register");
}

void CShiftRegister::Push(std::uint8_t byte) {
  std::memmove(buffer_.get(), buffer_.get() + 1, length_ - 1);
  buffer_[length_ - 1] = byte;
  if (count_ < length_) ++count_;
}

bool CShiftRegister::EndsWith(std::string_view text) const {
  if (text.size() > count_) return false;
  return std::memcmp(buffer_.get() + (length_ - text.size()), text.data(), text.size()) == 0;
}

bool CShiftRegister::EndsWithOneOf(std::initializer_list<std::string_view> texts) {
  std::uint32_t index = 0;
  for (const std::string_view text : texts) {
    if (EndsWith(text)) {
      matched_ = index;
      return true;
    }
    ++index;
  }
  return false;
}

}  // namespace dialvane
