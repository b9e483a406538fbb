#include "tarnwick/uplink/message_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>

#include "common/packed_record.h"
#include "tarnwick/uplink/hex_byte.h"

namespace tarnwick {
namespace {

struct KindSize {
  int32_t kind;
  size_t total;
};

// The kinds the agent sends and their sizes, header and name field included.
constexpr std::array<KindSize, 14> kAgentKinds = {{
    {1, 711},     // SKZ station record, resent from the database
    {2, 1548},    // GRP controller record, resent
    {3, 544},     // BIP controller record, resent
    {4, 491},     // TIZ controller record, resent
    {5, 731},     // reason + SKZ block
    {6, 2109},    // reason + GRP report
    {7, 2109},    // reason + BIP report
    {8, 2109},    // reason + TIZ report
    {50, 2441},   // map marker table
    {51, 4040},   // marker list
    {52, 23258},  // GRP daily history record
    {99, 41},     // keep-alive
    {101, 41},    // answer to a server that announced itself
    {103, 41},    // agent stopping
}};

constexpr int kCompressionLevel = 9;

// Header fields are read and written byte by byte: the layout is little-endian whatever
// the host is.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void WriteU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void AppendTokens(std::string& text, std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    text += HexToken(byte);
    text.push_back('$');
  }
}

// The value of each character as a one-character token, by the token rule itself.
const std::array<uint8_t, 256>& DigitValues() {
  static const std::array<uint8_t, 256> values = [] {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < table.size(); ++c) {
      const char digit = static_cast<char>(c);
      table[c] = HexByte(std::string_view(&digit, 1));
    }
    return table;
  }();
  return values;
}

// Stores the value of each "$"-terminated token of `text` in `area` from its start, as
// HexByte() reads tokens. The answers and acknowledgements are tens of kilobytes of one-
// and two-character tokens, so a token is read whole when its separator is where one of
// those would end; anything else (empty tokens, long ones) is counted out character by
// character. Returns the token count.
size_t ReadTokens(std::string_view text, std::span<uint8_t> area) {
  const std::array<uint8_t, 256>& digit = DigitValues();
  auto value_of = [&digit](char c) { return digit[static_cast<uint8_t>(c)]; };
  const size_t size = text.size();
  size_t count = 0;
  size_t i = 0;  // where the next token starts
  while (i < size) {
    uint8_t value;
    size_t next;  // just after the token's separator
    if (i + 2 < size && text[i + 2] == '$' && text[i] != '$' && text[i + 1] != '$') {
      value = static_cast<uint8_t>(value_of(text[i]) * 16 + value_of(text[i + 1]));
      next = i + 3;
    } else if (i + 1 < size && text[i + 1] == '$' && text[i] != '$') {
      value = value_of(text[i]);
      next = i + 2;
    } else {
      const size_t end = text.find('$', i);
      if (end == std::string_view::npos) break;  // text after the last separator
      // Empty, or longer than two characters.
      value = 0;
      next = end + 1;
    }
    if (count == area.size()) {
      const size_t total =
          count + static_cast<size_t>(std::count(text.begin() + i, text.end(), '$'));
      throw MessageCodecError("the text holds " + std::to_string(total) +
                              " tokens, more than the " + std::to_string(area.size()) +
                              " bytes of the work area");
    }
    area[count++] = value;
    i = next;
  }
  return count;
}

// Ends an inflate stream however the decoding leaves it.
class InflateStream {
 public:
  InflateStream() {
    const int rc = inflateInit(&stream_);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw MessageCodecError(std::string("cannot start inflating: ") + zError(rc));
  }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
};

[[noreturn]] void ThrowInflateFailure(int rc, const z_stream& stream) {
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc == Z_NEED_DICT) {
    throw MessageCodecError("corrupt compressed payload: the stream asks for a preset dictionary");
  }
  if ((rc == Z_BUF_ERROR || rc == Z_OK) && stream.avail_in == 0) {
    throw MessageCodecError("corrupt compressed payload: the stream is cut short");
  }
  const char* reason = stream.msg != nullptr ? stream.msg : zError(rc);
  throw MessageCodecError(std::string("corrupt compressed payload: ") + reason);
}

// Inflates `compressed` into `out`, which holds the largest payload the work area can
// carry; returns the inflated size.
size_t InflateInto(std::span<const uint8_t> compressed, std::span<uint8_t> out) {
  InflateStream inflater;
  z_stream& zs = inflater.get();
  // zlib's interface is not const-correct; it does not write through next_in.
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());

  int rc = inflate(&zs, Z_FINISH);
  if (rc == Z_STREAM_END) return zs.total_out;
  // With Z_FINISH zlib reports a stream it could not finish as Z_BUF_ERROR; Z_OK is
  // taken the same way in case another zlib says so.
  if ((rc != Z_BUF_ERROR && rc != Z_OK) || zs.avail_out != 0) ThrowInflateFailure(rc, zs);

  // The area is full. A stream of exactly that size still has its end and check to
  // read; anything that yields one byte more does not fit.
  uint8_t spare = 0;
  zs.next_out = &spare;
  zs.avail_out = 1;
  rc = inflate(&zs, Z_FINISH);
  if (zs.avail_out == 0) {
    throw MessageCodecError("compressed payload inflates to more than " +
                            std::to_string(out.size()) + " bytes");
  }
  if (rc == Z_STREAM_END) return out.size();
  ThrowInflateFailure(rc, zs);
}

}  // namespace

std::optional<size_t> MessageTotalSize(int32_t kind) {
  for (const KindSize& entry : kAgentKinds) {
    if (entry.kind == kind) return entry.total;
  }
  return std::nullopt;
}

size_t NameFieldSize(int32_t kind) {
  return kind == kShortNameFieldKind ? kShortNameFieldSize : kNameFieldSize;
}

std::vector<uint8_t> BuildMessage(int32_t kind, std::string_view name,
                                  std::span<const uint8_t> body) {
  const size_t name_field = NameFieldSize(kind);
  const size_t total = kHeaderSize + name_field + body.size();
  const std::optional<size_t> expected = MessageTotalSize(kind);
  if (expected && total != *expected) {
    throw std::invalid_argument("a kind " + std::to_string(kind) + " message is " +
                                std::to_string(*expected) + " bytes, but its body of " +
                                std::to_string(body.size()) + " bytes makes " +
                                std::to_string(total));
  }
  if (total > kWorkAreaSize) {
    throw std::invalid_argument("a kind " + std::to_string(kind) + " message of " +
                                std::to_string(total) + " bytes does not fit the " +
                                std::to_string(kWorkAreaSize) + "-byte work area");
  }

  std::vector<uint8_t> message(total, 0);
  common::PackedWriter writer(message);
  writer.SetI32(0, kind);
  writer.SetU32(4, 0);
  writer.SetShortString(kHeaderSize, name_field - 1, name);
  writer.SetBytes(kHeaderSize + name_field, body);
  return message;
}

std::string EncodeMessage(std::span<const uint8_t> message) {
  if (message.size() < kHeaderSize || message.size() > kWorkAreaSize) {
    throw std::invalid_argument("cannot encode a message of " + std::to_string(message.size()) +
                                " bytes: it must hold the " + std::to_string(kHeaderSize) +
                                "-byte header and fit the " + std::to_string(kWorkAreaSize) +
                                "-byte work area");
  }
  const std::span<const uint8_t> payload = message.subspan(kHeaderSize);

  std::vector<uint8_t> area(kWorkAreaSize, 0);
  uLongf compressed_size = kMaxPayload;
  const int rc = compress2(area.data() + kHeaderSize, &compressed_size, payload.data(),
                           payload.size(), kCompressionLevel);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc == Z_BUF_ERROR) {
    throw std::invalid_argument("the " + std::to_string(payload.size()) +
                                "-byte payload compresses to more than the " +
                                std::to_string(kMaxPayload) + " bytes the work area leaves");
  }
  if (rc != Z_OK) throw std::runtime_error(std::string("compression failed: ") + zError(rc));

  std::copy_n(message.begin(), 4, area.begin());
  WriteU32(area.data() + 4, static_cast<uint32_t>(compressed_size));

  std::string text;
  // At most two digits and a separator per byte.
  text.reserve(kAgentPrefix.size() + 3 * (kHeaderSize + compressed_size));
  text += kAgentPrefix;
  AppendTokens(text, std::span(area).first(kHeaderSize + compressed_size));
  return text;
}

int32_t DecodedMessage::kind() const {
  return static_cast<int32_t>(ReadU32(area_, 0));
}

uint32_t DecodedMessage::compressed_length() const {
  return ReadU32(area_, 4);
}

DecodedMessage DecodeMessage(std::string_view text) {
  DecodedMessage decoded;
  std::vector<uint8_t>& area = decoded.area_;

  const size_t token_count = ReadTokens(text, area);

  const uint32_t compressed_length = decoded.compressed_length();
  if (compressed_length == 0) {
    decoded.payload_size_ = token_count > kHeaderSize ? token_count - kHeaderSize : 0;
    return decoded;
  }
  if (kHeaderSize + static_cast<uint64_t>(compressed_length) > token_count) {
    throw MessageCodecError("the compressed length " + std::to_string(compressed_length) +
                            " runs past the " + std::to_string(token_count) +
                            " bytes the text gives, header included");
  }

  // The stream is inflated into the place it occupies, so it moves out first.
  const std::vector<uint8_t> compressed(area.begin() + kHeaderSize,
                                        area.begin() + kHeaderSize + compressed_length);
  std::fill(area.begin() + kHeaderSize, area.end(), 0);
  decoded.payload_size_ = InflateInto(compressed, std::span(area).subspan(kHeaderSize));
  return decoded;
}

std::string StripAgentPrefix(std::string_view text) {
  return std::string(text.size() > kAgentPrefix.size() ? text.substr(kAgentPrefix.size()) : "");
}

}  // namespace tarnwick
