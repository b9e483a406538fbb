// Cost of the uplink text form on the largest message the agent sends, a kind-52 GRP
// daily history record (23258 bytes): EncodeMessage() against zlib's compress2() at
// level 9 alone on the same payload, DecodeMessage() against uncompress() alone on the
// same stream, medians measured in the same run, interleaved. What the ratios show is
// the cost of the tokens and the work area on top of zlib. Goal: both at most 1.5.
//
//   build/bench/message_codec [ROUNDS]

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/packed_record.h"
#include "figure.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHistoryRecordSize = 23217;
constexpr int kSamples = 2880;  // a day at one sample every 30 seconds

// One channel's day as the history import stores it: a pressure drifting with the
// day's consumption, read by a 4-20 mA input, raw and converted samples side by side.
std::vector<uint8_t> HistoryRecord() {
  std::vector<uint8_t> record(kHistoryRecordSize, 0);
  common::PackedWriter w(record);
  const float low = 0.0f, high = 1.6f;
  w.SetFloat(0, low);
  w.SetFloat(4, high);
  w.SetI32(8, 1);
  w.SetI32(12, 0);
  w.SetI32(16, 250);
  w.SetI32(20, 0);
  w.SetShortString(24, 10, "P\xE2\xF5");    // "Pвх"
  w.SetShortString(35, 3, "\xCC\xCF\xE0");  // "МПа"
  uint32_t noise = 12345;
  for (int k = 0; k < kSamples; ++k) {
    noise = noise * 1103515245u + 12345u;
    const double daily = 900.0 * std::sin(2 * M_PI * k / kSamples) + 300.0 * std::sin(k / 97.0);
    const int32_t raw =
        4000 + 9000 + static_cast<int32_t>(daily) + static_cast<int32_t>(noise >> 29);
    w.SetI32(39 + 4 * static_cast<size_t>(k), raw);
    w.SetFloat(11559 + 4 * static_cast<size_t>(k),
               static_cast<float>(low + (high - low) * (raw - 4000) / 16000.0));
  }
  w.SetShortString(23079, 80, "\xC3\xD0\xCF \xB9 14");  // "ГРП № 14"
  w.SetI32(23160, 3175);
  w.SetI32(23164, 2);
  w.SetI32(23168, 48211);
  w.SetDouble(23172, 45321.0);
  return record;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::vector<uint8_t> message = tarnwick::BuildMessage(52, "GPRS", HistoryRecord());
  const uint8_t* payload = message.data() + tarnwick::kHeaderSize;
  const uLong payload_size = message.size() - tarnwick::kHeaderSize;

  const std::string text = tarnwick::EncodeMessage(message);
  const std::string tokens = tarnwick::StripAgentPrefix(text);
  std::vector<uint8_t> stream(compressBound(payload_size));
  uLongf stream_size = stream.size();
  if (compress2(stream.data(), &stream_size, payload, payload_size, 9) != Z_OK) return 1;

  std::vector<double> encode_us, compress_us, decode_us, uncompress_us;
  std::vector<uint8_t> scratch(compressBound(payload_size));
  size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    sink += tarnwick::EncodeMessage(message).size();
    encode_us.push_back(MicrosecondsSince(start));

    uLongf size = scratch.size();
    start = Clock::now();
    compress2(scratch.data(), &size, payload, payload_size, 9);
    compress_us.push_back(MicrosecondsSince(start));
    sink += size;

    start = Clock::now();
    sink += tarnwick::DecodeMessage(tokens).payload_size();
    decode_us.push_back(MicrosecondsSince(start));

    size = scratch.size();
    start = Clock::now();
    uncompress(scratch.data(), &size, stream.data(), stream_size);
    uncompress_us.push_back(MicrosecondsSince(start));
    sink += size;
  }

  const double encode = Median(encode_us), compress = Median(compress_us);
  const double decode = Median(decode_us), inflate = Median(uncompress_us);
  std::printf(
      "uplink codec: kind 52, %zu bytes, %lu compressed, %zu characters of text, %d rounds\n",
      message.size(), static_cast<unsigned long>(stream_size), text.size(), rounds);
  std::printf("  EncodeMessage median:   %9.1f us\n", encode);
  std::printf("  compress2 level 9:      %9.1f us\n", compress);
  std::printf("  ratio:                  %9.2f  (goal at most 1.5)\n", encode / compress);
  std::printf("  DecodeMessage median:   %9.1f us\n", decode);
  std::printf("  uncompress:             %9.1f us\n", inflate);
  std::printf("  ratio:                  %9.2f  (goal at most 1.5)\n", decode / inflate);
  bench::Figure("uplink encode", bench::Text("%.1f us", encode),
                bench::Text("%.1f us (compress2)", compress), encode / compress,
                "ratio at most 1.5", encode / compress <= 1.5);
  bench::Figure("uplink decode", bench::Text("%.1f us", decode),
                bench::Text("%.1f us (uncompress)", inflate), decode / inflate, "ratio at most 1.5",
                decode / inflate <= 1.5);
  return sink == 0 ? 1 : 0;
}
