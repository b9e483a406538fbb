/*
 * Turns a request file into the text the codec's EncodeMessage produces. ParseRequest checks the
 * JSON field by field, converts the payload through ParseHexBytes, and writes kind and block into
 * a zeroed buffer; LoadRequestBody reads the file whole and runs it through ParseRequest and the
 * encoder.
 */
#include "tools/opc-sim/request_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace opcsim {
namespace {

// Returns -1 for any non-digit, so one call serves both to reject a character and to give its
// value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<uint8_t> ParseHexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    // Blanks are skipped anywhere, even inside a byte: "0 D" reads as one byte, 0x0D.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (HexDigit(c) < 0) {
      throw std::invalid_argument(std::string("\"payload\" holds '") + c +
                                  "', which is not a hexadecimal digit");
    }
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) {
    throw std::invalid_argument("\"payload\" has an odd number of hexadecimal digits");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    // High digit first: "0D" gives 0*16 + 13 = 13.
    bytes.push_back(static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ParseRequest(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value and gets the same message as a
  // non-object.
  const nlohmann::json request = nlohmann::json::parse(json_text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    throw std::invalid_argument("a request is a JSON object with \"kind\" and \"payload\"");
  }
  if (!request.contains("kind") || !request["kind"].is_number_integer()) {
    throw std::invalid_argument("\"kind\" must be an integer");
  }
  // Read as 64 bits so a kind too large for int32_t is reported rather than wrapped before the
  // range check.
  const int64_t kind = request["kind"].get<int64_t>();
  if (kind < kFirstRequestKind || kind > kLastRequestKind) {
    throw std::invalid_argument("\"kind\" must be 9 to 30, not " + std::to_string(kind));
  }
  if (!request.contains("payload") || !request["payload"].is_string()) {
    throw std::invalid_argument("\"payload\" must be a text of hexadecimal bytes");
  }
  const std::vector<uint8_t> block = ParseHexBytes(request["payload"].get<std::string>());
  if (block.size() > tarnwick::kMaxPayload) {
    throw std::invalid_argument("\"payload\" has " + std::to_string(block.size()) +
                                " bytes; a message has room for " +
                                std::to_string(tarnwick::kMaxPayload));
  }

  // An empty payload gives just the header; header bytes after the kind at offset 0 stay zero.
  std::vector<uint8_t> message(tarnwick::kHeaderSize + block.size(), 0);
  common::PackedWriter writer(message);
  writer.SetI32(0, static_cast<int32_t>(kind));
  writer.SetBytes(tarnwick::kHeaderSize, block);
  return message;
}

std::string LoadRequestBody(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the request file " + path);
  std::ostringstream text;
  text << file.rdbuf();
  try {
    return tarnwick::EncodeMessage(ParseRequest(text.str()));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(path + ": " + e.what());
  }
}

}  // namespace opcsim
