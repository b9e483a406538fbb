#include "dialvane/core/scan_pattern.h"

#include "common/fatal.h"

namespace dialvane {
namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

[[noreturn]] void BadPattern() {
  common::Fatal("ScanPattern() failure: bad pattern");
}

}  // namespace

ScanResult ScanPattern(std::string_view pattern, std::string_view text) {
  ScanResult result;
  size_t at = 0;  // position in text
  size_t p = 0;   // position in pattern
  while (p < pattern.size()) {
    const char step = pattern[p];
    if (step == ' ') {
      while (at < text.size() && IsWhiteSpace(text[at]))
        ++at;
      ++p;
      continue;
    }
    if (step != '%') {
      if (at >= text.size() || text[at] != step) return result;
      ++at;
      ++p;
      continue;
    }
    if (result.made == ScanResult::kMaxValues) BadPattern();
    ScannedValue& value = result.values[result.made];
    ++p;
    if (pattern.substr(p, 1) == "c") {
      if (at >= text.size()) return result;
      value.character = text[at++];
      p += 1;
    } else if (pattern.substr(p, 3) == "[^)" && pattern.substr(p + 3, 1) == "]") {
      const size_t end = text.find(')', at);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      if (stop == at) return result;
      value.text = text.substr(at, stop - at);
      at = stop;
      p += 4;
    } else if (pattern.substr(p, 3) == "[^]") {
      if (at >= text.size()) return result;
      value.text = text.substr(at);
      at = text.size();
      p += 3;
    } else {
      int width = 0;
      while (p < pattern.size() && IsDigit(pattern[p]))
        width = width * 10 + (pattern[p++] - '0');
      int max_width;
      if (pattern.substr(p, 2) == "lu") {
        max_width = 9;
        p += 2;
      } else if (pattern.substr(p, 4) == "I64u") {
        max_width = 19;
        p += 4;
      } else {
        BadPattern();
      }
      if (width < 1 || width > max_width) BadPattern();
      int digits = 0;
      uint64_t number = 0;
      while (digits < width && at < text.size() && IsDigit(text[at])) {
        number = number * 10 + static_cast<uint64_t>(text[at++] - '0');
        ++digits;
      }
      if (digits == 0) return result;
      value.number = number;
    }
    ++result.made;
  }
  return result;
}

}  // namespace dialvane
