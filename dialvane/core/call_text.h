#pragma once
// The data text of a "Call to" command: what the station receives. Characters stand
// for themselves, except that "[" opens a group of hexadecimal byte values closed by
// the next "]": "AB[0D 0a]" is the four bytes 0x41 0x42 0x0D 0x0A.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dialvane {

// The bytes a call text stands for, or nothing when the text is malformed: a "]"
// outside a group, a character that is not a hexadecimal digit where a digit is due
// (spaces and tabs may stand between the bytes of a group, not inside one), an odd
// number of digits, or a group still open at the end of the text. "[]" is no bytes.
std::optional<std::vector<uint8_t>> DecodeCallText(std::string_view text);

}  // namespace dialvane
