#pragma once
// Windows-1251 is the text of both programs: the monitor, the stations, the database
// and the files all speak it. Text becomes Unicode only where it meets Qt, and the
// Russian literals of our UTF-8 sources go through Utf8ToCp1251 on their way in.

#include <string>
#include <string_view>

namespace common {

// Every byte has a character: 0x00-0x7F are themselves, the upper half follows the
// Windows code page, and 0x98, which the code page leaves undefined, becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

// Characters that have no Windows-1251 byte become '?', as the Windows converter does
// with its default character. Malformed UTF-8 becomes one '?' per bad sequence and the
// conversion goes on with the next byte that can start a character. A bad sequence is
// a byte that cannot start a character (a stray continuation byte, 0xF8-0xFF), or a
// start byte with the continuation bytes that follow it, up to the count it announces,
// when they are too few (truncated) or encode an overlong form, a surrogate or a value
// above U+10FFFF. Never throws except for allocation failure.
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace common
