// GRP history files and "GRPHistoryReceived" blocks as the monitor writes them, built
// byte by byte at the offsets of the file's layout, so that a test does not read the
// file through the code it tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing_support {

inline constexpr size_t kHistoryFileSize = 69704;
inline constexpr size_t kHistorySamples = 2880;

// What the file says of one channel: its range, type, name, unit and the four fields a
// record carries over unchanged.
struct HistoryChannelSettings {
  int channel = 1;  // 1 to 12
  float low = 0;
  float high = 10;
  uint8_t signal_type = 0;
  std::string name = "P1";  // Windows-1251, up to 10 characters
  std::string unit = "MPa";
  std::array<uint32_t, 4> carried = {0x11121314, 0x21222324, 0x31323334, 0x41424344};
};

// A day's history file. Every byte the agent does not read is a pattern, and every
// channel starts disabled.
class HistoryFileBuilder {
 public:
  HistoryFileBuilder(int32_t controller_id, uint32_t day_seconds);

  // Enables the channel with these settings; its samples stay as they are.
  HistoryFileBuilder& Channel(const HistoryChannelSettings& settings);
  // The whole descriptor but the enabled byte, which is 0.
  HistoryFileBuilder& DisabledChannel(const HistoryChannelSettings& settings);
  // Sample k of the channel, high byte first.
  HistoryFileBuilder& Sample(int channel, size_t k, uint16_t raw);
  // Every sample of the channel: raw(k).
  template <typename Raw>
  HistoryFileBuilder& Samples(int channel, Raw raw) {
    for (size_t k = 0; k < kHistorySamples; ++k)
      Sample(channel, k, static_cast<uint16_t>(raw(k)));
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Descriptor(const HistoryChannelSettings& settings, bool enabled);

  std::vector<uint8_t> bytes_;
};

// A 36-byte "GRPHistoryReceived" block: the controller, then the name as a
// length-prefixed string of up to 31 characters (a longer name's length byte says so,
// and its characters are cut at the field's end).
std::vector<uint8_t> HistoryNotice(int32_t controller_id, const std::string& file_name);

// A device time: seconds since 2000 with 31-day months.
uint32_t DeviceSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace tarnwick::testing_support
