// Properties of the Windows-1251 conversions over arbitrary bytes:
// - taken as UTF-8, the input converts to Windows-1251 that survives a trip through
//   UTF-8 unchanged, so a second conversion is stable after the first;
// - when that conversion needed no default character, the trip back gives the input;
// - taken as Windows-1251, the input survives a trip through UTF-8, except 0x98,
//   which has no character and comes back as '?'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/cp1251.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string cp1251 = common::Utf8ToCp1251(input);
  if (cp1251.size() > input.size()) std::abort();
  const std::string utf8 = common::Cp1251ToUtf8(cp1251);
  if (common::Utf8ToCp1251(utf8) != cp1251) std::abort();
  if (cp1251.find('?') == std::string::npos && utf8 != input) std::abort();

  std::string expected(input);
  for (char& c : expected) {
    if (static_cast<uint8_t>(c) == 0x98) c = '?';
  }
  if (common::Utf8ToCp1251(common::Cp1251ToUtf8(input)) != expected) std::abort();
  return 0;
}
