// encode-probe: the agent's message codec for tests written in other languages.
//
//   encode-probe            "zlib VERSION", then one line per sample message: the
//                           uncompressed message in hexadecimal, a blank, its encoded text
//   encode-probe --decode   for each line read (a text without its prefix): "KIND LENGTH
//                           PAYLOAD" (the compressed length as received, the payload in
//                           hexadecimal), or "error " and the reason

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/uplink/message_codec.h"

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Slowly drifting 16-bit samples with a little noise, as the history and the reports
// carry them.
std::vector<uint8_t> SampleBody(size_t size, int start) {
  std::vector<uint8_t> body(size);
  int value = start;
  uint32_t noise = static_cast<uint32_t>(start) + 1;
  for (size_t i = 0; i + 1 < size; i += 2) {
    noise = noise * 1103515245u + 12345u;
    value += static_cast<int>(noise >> 28) - 7;
    body[i] = static_cast<uint8_t>(value);
    body[i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return body;
}

int Encode() {
  struct Sample {
    int32_t kind;
    std::string name;
    size_t body_size;
  };
  const Sample samples[] = {
      {99, "OPC-agent 1", 0},
      {103, std::string(40, 'Z'), 0},  // the name is cut to 32 characters
      {5, "GPRS", 690},
      {51, "\xC0\xE3\xE5\xED\xF2 \xB9 7", 4000},  // "Агент № 7" in Windows-1251
      {52, "GPRS", 23217},
  };
  std::printf("zlib %s\n", zlibVersion());
  for (const Sample& s : samples) {
    const std::vector<uint8_t> message =
        tarnwick::BuildMessage(s.kind, s.name, SampleBody(s.body_size, 1000 * s.kind));
    std::printf("%s %s\n", Hex(message).c_str(), tarnwick::EncodeMessage(message).c_str());
  }
  return 0;
}

int Decode() {
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      const tarnwick::DecodedMessage decoded = tarnwick::DecodeMessage(line);
      std::printf("%d %u %s\n", decoded.kind(), decoded.compressed_length(),
                  Hex(decoded.payload().first(decoded.payload_size())).c_str());
    } catch (const tarnwick::MessageCodecError& e) {
      std::printf("error %s\n", e.what());
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return Encode();
  if (argc == 2 && std::string_view(argv[1]) == "--decode") return Decode();
  std::fprintf(stderr, "usage: encode-probe [--decode]\n");
  return 2;
}
