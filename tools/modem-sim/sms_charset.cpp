#include "tools/modem-sim/sms_charset.h"

#include <cstdint>
#include <optional>

#include "common/cp1251.h"

namespace modemsim {
namespace {

constexpr char kGsmEscape = 0x1B;
constexpr char32_t kReplacement = 0xFFFD;

// The GSM default alphabet; 0x1B is the escape to the extension table and has no
// character of its own.
constexpr char32_t kGsmDefault[128] = {
    U'@',   0x00A3, U'$',   0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // 0x00
    0x00F2, 0x00C7, U'\n',  0x00D8, 0x00F8, U'\r',  0x00C5, 0x00E5,  // 0x08
    0x0394, U'_',   0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // 0x10
    0x03A3, 0x0398, 0x039E, 0,      0x00C6, 0x00E6, 0x00DF, 0x00C9,  // 0x18
    U' ',   U'!',   U'"',   U'#',   0x00A4, U'%',   U'&',   U'\'',   // 0x20
    U'(',   U')',   U'*',   U'+',   U',',   U'-',   U'.',   U'/',    // 0x28
    U'0',   U'1',   U'2',   U'3',   U'4',   U'5',   U'6',   U'7',    // 0x30
    U'8',   U'9',   U':',   U';',   U'<',   U'=',   U'>',   U'?',    // 0x38
    0x00A1, U'A',   U'B',   U'C',   U'D',   U'E',   U'F',   U'G',    // 0x40
    U'H',   U'I',   U'J',   U'K',   U'L',   U'M',   U'N',   U'O',    // 0x48
    U'P',   U'Q',   U'R',   U'S',   U'T',   U'U',   U'V',   U'W',    // 0x50
    U'X',   U'Y',   U'Z',   0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // 0x58
    0x00BF, U'a',   U'b',   U'c',   U'd',   U'e',   U'f',   U'g',    // 0x60
    U'h',   U'i',   U'j',   U'k',   U'l',   U'm',   U'n',   U'o',    // 0x68
    U'p',   U'q',   U'r',   U's',   U't',   U'u',   U'v',   U'w',    // 0x70
    U'x',   U'y',   U'z',   0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // 0x78
};

struct GsmExtension {
  char code;
  char32_t character;
};

// The characters reached through the escape.
constexpr GsmExtension kGsmExtension[] = {
    {0x0A, 0x000C}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'}, {0x2F, U'\\'},
    {0x3C, U'['},   {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, 0x20AC},
};

// The upper half of code page 437; the lower half is ASCII.
constexpr char32_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Takes one character from the front of `utf8`; nullopt for a malformed sequence
// (stray or missing continuation bytes, overlong forms, surrogates, beyond U+10FFFF),
// after which `utf8` has lost at least one byte.
std::optional<char32_t> TakeUtf8(std::string_view& utf8) {
  const auto lead = static_cast<uint8_t>(utf8.front());
  utf8.remove_prefix(1);
  if (lead < 0x80) return lead;
  // A lead byte matching `value` under `mask` announces `count` continuation bytes;
  // values below `least` would fit a shorter form (overlong).
  struct Form {
    uint8_t mask;
    uint8_t value;
    int count;
    char32_t least;
  };
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 1, 0x80}, {0xF0, 0xE0, 2, 0x800}, {0xF8, 0xF0, 3, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if ((lead & candidate.mask) == candidate.value) form = &candidate;
  }
  if (form == nullptr) return std::nullopt;
  const int count = form->count;
  const char32_t least = form->least;
  char32_t c = lead & static_cast<uint8_t>(~form->mask);
  for (int i = 0; i < count; ++i) {
    if (utf8.empty() || (static_cast<uint8_t>(utf8.front()) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (static_cast<uint8_t>(utf8.front()) & 0x3F);
    utf8.remove_prefix(1);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<SmsCharset> CharsetFromName(std::string_view name) {
  if (name == "GSM") return SmsCharset::kGsm;
  if (name == "PCCP437") return SmsCharset::kPccp437;
  if (name == "HEX") return SmsCharset::kHex;
  return std::nullopt;
}

std::string_view CharsetName(SmsCharset charset) {
  switch (charset) {
    case SmsCharset::kGsm:
      return "GSM";
    case SmsCharset::kPccp437:
      return "PCCP437";
    case SmsCharset::kHex:
      return "HEX";
  }
  return "GSM";
}

std::optional<std::string> Utf8ToGsmCodes(std::string_view utf8) {
  std::string codes;
  while (!utf8.empty()) {
    const std::optional<char32_t> c = TakeUtf8(utf8);
    if (!c) return std::nullopt;
    bool found = false;
    for (int code = 0; code < 128 && !found; ++code) {
      if (code != kGsmEscape && kGsmDefault[code] == *c) {
        codes += static_cast<char>(code);
        found = true;
      }
    }
    for (const GsmExtension& extension : kGsmExtension) {
      if (!found && extension.character == *c) {
        codes += kGsmEscape;
        codes += extension.code;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return codes;
}

std::string GsmCodesToUtf8(std::string_view codes) {
  std::string utf8;
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto code = static_cast<uint8_t>(codes[i]);
    if (code >= 0x80) {
      AppendUtf8(utf8, kReplacement);
    } else if (code != kGsmEscape) {
      AppendUtf8(utf8, kGsmDefault[code]);
    } else if (i + 1 == codes.size()) {
      utf8 += ' ';
    } else {
      const auto next = static_cast<uint8_t>(codes[++i]);
      char32_t c = next < 0x80 ? kGsmDefault[next] : kReplacement;
      for (const GsmExtension& extension : kGsmExtension) {
        if (static_cast<uint8_t>(extension.code) == next) c = extension.character;
      }
      // A doubled escape has no character of its own either.
      AppendUtf8(utf8, c == 0 ? U' ' : c);
    }
  }
  return utf8;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string bytes;
  while (!utf8.empty()) {
    const std::optional<char32_t> c = TakeUtf8(utf8);
    if (c && *c < 0x80) {
      bytes += static_cast<char>(*c);
      continue;
    }
    char byte = '?';
    for (int i = 0; c && i < 128; ++i) {
      if (kCp437Upper[i] == *c) byte = static_cast<char>(0x80 + i);
    }
    bytes += byte;
  }
  return bytes;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string utf8;
  for (char byte : cp437) {
    const auto value = static_cast<uint8_t>(byte);
    AppendUtf8(utf8, value < 0x80 ? value : kCp437Upper[value - 0x80]);
  }
  return utf8;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 0x0F];
  }
  return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::string EncodeGsmBody(std::string_view codes, SmsCharset charset) {
  switch (charset) {
    case SmsCharset::kGsm:
      return std::string(codes);
    case SmsCharset::kPccp437:
      return Utf8ToCp437(GsmCodesToUtf8(codes));
    case SmsCharset::kHex:
      return ToHex(codes);
  }
  return std::string(codes);
}

std::optional<std::string> DecodeTypedText(std::string_view typed, SmsCharset charset) {
  switch (charset) {
    case SmsCharset::kGsm:
      return common::Cp1251ToUtf8(typed);
    case SmsCharset::kPccp437:
      return Cp437ToUtf8(typed);
    case SmsCharset::kHex: {
      const std::optional<std::string> codes = FromHex(typed);
      if (!codes) return std::nullopt;
      for (char code : *codes) {
        if (static_cast<uint8_t>(code) >= 0x80) return std::nullopt;
      }
      return GsmCodesToUtf8(*codes);
    }
  }
  return std::nullopt;
}

}  // namespace modemsim
