#pragma once
// The character sets the modem offers for SMS text in text mode (+CSCS), and the GSM
// default alphabet that short messages are carried in. Message texts are kept as
// UTF-8 inside modem-sim; these functions turn them into what goes over the line and
// back.

#include <optional>
#include <string>
#include <string_view>

namespace modemsim {

enum class SmsCharset {
  kGsm,      // the GSM default alphabet, one byte per 7-bit code
  kPccp437,  // the PC code page 437, the modem's power-on set
  kHex,      // each 7-bit code as two upper-case hexadecimal digits
};

// "GSM", "PCCP437", "HEX" exactly as +CSCS spells them.
std::optional<SmsCharset> CharsetFromName(std::string_view name);
std::string_view CharsetName(SmsCharset charset);

// The GSM 7-bit codes of `utf8`, one byte each (0x00-0x7F); characters of the
// extension table take two, the escape 0x1B and their code. nullopt when a character
// has no place in the alphabet or `utf8` is malformed.
std::optional<std::string> Utf8ToGsmCodes(std::string_view utf8);

// The text of 7-bit `codes`. An escape followed by a code the extension table does
// not use stands for that code's default character, and a lone escape at the end for
// a space, as receiving phones show them. Codes above 0x7F become U+FFFD.
std::string GsmCodesToUtf8(std::string_view codes);

// Code page 437 bytes of `utf8`; characters the page lacks, and malformed UTF-8,
// become '?'.
std::string Utf8ToCp437(std::string_view utf8);
std::string Cp437ToUtf8(std::string_view cp437);

// Two upper-case hexadecimal digits per byte.
std::string ToHex(std::string_view bytes);

// The bytes of pairs of hexadecimal digits (either case); nullopt for an odd count or
// any other character.
std::optional<std::string> FromHex(std::string_view hex);

// How a message body of 7-bit `codes` is shown in `charset`.
std::string EncodeGsmBody(std::string_view codes, SmsCharset charset);

// The text of what was typed after the "> " prompt in `charset`: HEX as 7-bit codes
// in hexadecimal pairs, PCCP437 through its code page, GSM as the bytes were typed,
// which are Windows-1251 text like every text of this system. nullopt when HEX text
// is not pairs of hexadecimal digits or holds a code above 0x7F.
std::optional<std::string> DecodeTypedText(std::string_view typed, SmsCharset charset);

}  // namespace modemsim
