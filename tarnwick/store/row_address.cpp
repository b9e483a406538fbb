/*
 * Helpers for the server addresses stored with rows: blank trimming that the server match and the
 * dotted split share, and a strict split of four dot-separated integers that JoinDottedAddress
 * writes back in plain decimal, so "+010" comes back as "10".
 */
#include "tarnwick/store/row_address.h"

#include <charconv>

namespace tarnwick {
namespace {

bool IsBlank(char c) {
  // The unsigned cast keeps bytes from 0x80 up, such as Windows-1251 letters, from counting as
  // blanks; space and control characters do count.
  return static_cast<unsigned char>(c) <= ' ';
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only one leading '+' is allowed, so "++7" is refused; from_chars takes no blanks, so " 7"
  // fails too.
  if (text.empty() || text.front() == '+') return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool IsConfiguredServer(std::string_view address, const std::vector<std::string>& servers) {
  const std::string_view wanted = TrimBlanks(address);
  for (const std::string& server : servers) {
    if (TrimBlanks(server) == wanted) return true;
  }
  return false;
}

std::optional<DottedNumbers> SplitDottedAddress(std::string_view address) {
  std::string_view rest = TrimBlanks(address);
  DottedNumbers numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const size_t dot = rest.find('.');
    const bool last = i + 1 == numbers.size();
    // Parts 0 to 2 must end at a dot and the last part must not, so "10.0.0" and "1.2.3.4.5" both
    // fail; values are not range-checked.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<int32_t> number = ParseInteger(rest.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) rest.remove_prefix(dot + 1);
  }
  return numbers;
}

std::string JoinDottedAddress(const DottedNumbers& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(numbers[i]);
  }
  return text;
}

}  // namespace tarnwick
