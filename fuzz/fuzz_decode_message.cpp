// The uplink decoder over hostile texts: any token count, compressed lengths that lie,
// corrupt streams and zlib bombs must give a clear error, never a crash or a write past
// the work area. Whatever decodes must encode again and decode to the same message.
//
// The first byte chooses how the rest is used: even, as the text itself; odd, as the
// bytes of a message, which are written as tokens first, so that the fuzzer reaches
// zlib with streams it can mutate byte by byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/uplink/hex_byte.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

std::string AsTokens(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes)
    text += tarnwick::HexToken(b) + "$";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string text =
      (data[0] & 1) == 0 ? std::string(reinterpret_cast<const char*>(rest.data()), rest.size())
                         : AsTokens(rest);

  tarnwick::DecodedMessage decoded;
  try {
    decoded = tarnwick::DecodeMessage(text);
  } catch (const tarnwick::MessageCodecError&) {
    return 0;
  }
  const std::span<const uint8_t> area = decoded.bytes();
  if (area.size() != tarnwick::kWorkAreaSize) std::abort();
  if (decoded.payload_size() > tarnwick::kMaxPayload) std::abort();
  for (size_t i = tarnwick::kHeaderSize + decoded.payload_size(); i < area.size(); ++i) {
    if (area[i] != 0) std::abort();
  }

  const std::vector<uint8_t> message(area.begin(),
                                     area.begin() + tarnwick::kHeaderSize + decoded.payload_size());
  std::string again;
  try {
    again = tarnwick::EncodeMessage(message);
  } catch (const std::invalid_argument&) {
    // A payload near the largest size that does not compress has no encoded form.
    return 0;
  }
  const tarnwick::DecodedMessage redecoded =
      tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(again));
  if (redecoded.kind() != decoded.kind()) std::abort();
  if (redecoded.payload_size() != decoded.payload_size()) std::abort();
  if (!std::ranges::equal(redecoded.payload(), decoded.payload())) std::abort();
  return 0;
}
