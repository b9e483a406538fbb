#pragma once
// The binary messages the agent exchanges with the OPC servers and their text form.
//
// A message is packed and little-endian: the kind (signed 32-bit), a second 32-bit field,
// then the payload. On the wire the payload is a zlib stream (deflate, level 9, zlib
// header and Adler-32) and the second field holds its length; the bytes are written as
// upper-case hexadecimal tokens each followed by "$", and the agent's own texts carry the
// form field prefix "VOSKAR=". The same text form travels in both directions: the agent's
// POST bodies and the servers' answers.
//
// Every message fits one 30096-byte work area, header included. The decoder never writes
// past it, whatever the text says: too many tokens, a compressed length that overruns
// the tokens, a stream that inflates beyond the area or a corrupt stream are errors, and
// inflation into the fixed area is bounded, so a small hostile stream cannot make the
// decoder allocate or write more than the area.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr size_t kWorkAreaSize = 30096;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxPayload = kWorkAreaSize - kHeaderSize;  // 30088

// The name field that opens the payload of the agent's messages: a length byte, then up
// to 32 Windows-1251 characters. Kind 51 (the marker list) has one byte less.
inline constexpr size_t kNameFieldSize = 33;
inline constexpr size_t kShortNameFieldSize = 32;
inline constexpr int32_t kShortNameFieldKind = 51;

inline constexpr std::string_view kAgentPrefix = "VOSKAR=";

// The total size (header included) of each kind the agent sends, or nothing for a kind
// the agent does not send (the servers' kinds, for instance).
std::optional<size_t> MessageTotalSize(int32_t kind);

// The size of the name field of `kind`.
size_t NameFieldSize(int32_t kind);

// The uncompressed message: kind, second field 0, the name field (the length byte and
// the bytes of `name`, cut to the field's capacity, the rest of the field zero), then
// `body`. `name` is taken as Windows-1251 bytes and is not converted. For a kind the
// agent sends, throws std::invalid_argument when the body does not give the kind's total
// size; for any kind, when the message would not fit the work area.
std::vector<uint8_t> BuildMessage(int32_t kind, std::string_view name,
                                  std::span<const uint8_t> body);

// "VOSKAR=" and the tokens of the encoded message: the header, its second field set to
// the compressed length, then the payload (bytes 8 onwards) compressed. The second field
// of `message` is ignored. Throws std::invalid_argument for a message shorter than its
// header or longer than the work area, and for one whose compressed form does not fit
// the work area (a payload that does not compress, near the maximum size).
std::string EncodeMessage(std::span<const uint8_t> message);

// What DecodeMessage() makes of a text: the work area with the header as received and the
// uncompressed payload after it, every byte beyond the payload zero.
class DecodedMessage {
 public:
  DecodedMessage() : area_(kWorkAreaSize, 0) {}

  int32_t kind() const;
  // The header's second field as received: 0 for a message sent uncompressed.
  uint32_t compressed_length() const;
  // Everything after the header: kMaxPayload bytes.
  std::span<const uint8_t> payload() const { return std::span(area_).subspan(kHeaderSize); }
  // How many payload bytes the text gave: the inflated size, or for an uncompressed
  // message the tokens beyond the header. The rest of payload() is zero.
  size_t payload_size() const { return payload_size_; }
  // The whole work area, kWorkAreaSize bytes.
  std::span<const uint8_t> bytes() const { return area_; }

 private:
  friend DecodedMessage DecodeMessage(std::string_view text);

  std::vector<uint8_t> area_;
  size_t payload_size_ = 0;
};

// A text that the decoder cannot take: too long for the work area, or a compressed
// payload that is cut short, corrupt or too large once inflated.
class MessageCodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The message of a text without its "VOSKAR=" prefix. The text is cut into tokens at
// each "$" (anything after the last "$" is ignored), each token read leniently as a byte
// (see HexByte) into the work area from its start. A second header field n other than 0
// means the n bytes after the header are a zlib stream, which is replaced by what it
// inflates to; bytes after the stream's end, inside the n or beyond, are dropped. Throws
// MessageCodecError as described above; std::bad_alloc when zlib cannot get its working memory.
DecodedMessage DecodeMessage(std::string_view text);

// The text after the prefix's seven characters, which are not checked: the answers are
// read this way, whatever their first seven characters are. A shorter text gives "".
std::string StripAgentPrefix(std::string_view text);

}  // namespace tarnwick
