// modem-sim's telnet and RFC 2217 decoder over arbitrary client bytes:
// - the same bytes give the same events however the reads split them (adjacent data
//   events taken together);
// - any data, encoded with EncodeData(), decodes back to itself as data only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modem-sim/telnet_codec.h"

namespace {

using modemsim::telnet::Decoder;
using modemsim::telnet::Event;

std::vector<Event> Merged(const std::vector<Event>& events) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.kind == Event::Kind::kData && !out.empty() && out.back().kind == Event::Kind::kData) {
      out.back().bytes += e.bytes;
    } else if (e.kind != Event::Kind::kData || !e.bytes.empty()) {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<Event> whole;
  Decoder().Feed(input, whole);

  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  std::vector<Event> split;
  Decoder decoder;
  decoder.Feed(input.substr(0, cut), split);
  decoder.Feed(input.substr(cut), split);
  if (Merged(whole) != Merged(split)) std::abort();

  std::vector<Event> round_trip;
  Decoder().Feed(modemsim::telnet::EncodeData(input), round_trip);
  const std::vector<Event> merged = Merged(round_trip);
  if (size == 0 ? !merged.empty()
                : merged.size() != 1 || merged[0].kind != Event::Kind::kData ||
                      merged[0].bytes != input) {
    std::abort();
  }
  return 0;
}
