#pragma once
// The request files opc-sim sends as answers: a JSON object
//   {"kind": 13, "payload": "0D000000 11000000"}
// with the request kind (9 to 30) and the data block for the monitor as hexadecimal
// bytes (two digits each, either case; blanks between bytes are allowed). Requests carry
// no name field: the block follows the 8-byte header directly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace opcsim {

inline constexpr int32_t kFirstRequestKind = 9;
inline constexpr int32_t kLastRequestKind = 30;

// The uncompressed message (header and block) the JSON text describes. Throws
// std::invalid_argument naming the problem: not JSON, a missing or wrong field, a kind
// outside 9 to 30, bad hexadecimal, a block too large for the work area.
std::vector<uint8_t> ParseRequest(std::string_view json_text);

// "VOSKAR=" and the encoded request of the file at `path`. Throws std::runtime_error when
// the file cannot be read and std::invalid_argument as ParseRequest does, prefixed with
// the path.
std::string LoadRequestBody(const std::string& path);

}  // namespace opcsim
