#pragma once
// The day of measurements a GRP controller keeps (up to 12 analogue channels, a sample
// every 30 seconds), as the monitor writes it into the agent's GRPHistory folder, and
// the monitor's notice that names the file ("GRPHistoryReceived"). The agent splits a
// file into one GRP daily history record per enabled channel, with every raw sample
// converted to the channel's units.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarnwick/records/grp_history_record.h"

namespace tarnwick {

// "GRPHistoryReceived" (36 bytes): the controller (32-bit) at 0, then the file's name, a
// length-prefixed string of up to 31 characters (Windows-1251).
class GrpHistoryNotice {
 public:
  static constexpr size_t kSize = 36;
  static constexpr size_t kFileNameCapacity = 31;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit GrpHistoryNotice(std::span<const uint8_t> bytes);

  // The monitor's word for the controller; the file's own identifier is the one stored.
  int32_t controller_id() const;
  // A length byte above the capacity counts as the capacity.
  std::string file_name() const;

 private:
  std::span<const uint8_t> bytes_;
};

// The descriptor of one channel of the file (41 bytes).
struct GrpHistoryChannel {
  bool enabled = false;  // the controller has this channel
  float low = 0;         // the value of the lowest signal
  float high = 0;        // the value of the highest signal
  // The four 32-bit fields the record carries unchanged (descriptor offsets 9, 13, 33
  // and 37), as bits.
  std::array<uint32_t, GrpHistoryRecord::kCarriedFields> carried{};
  uint8_t signal_type = 0;  // see ConvertHistorySample
  std::string name;         // up to 10 characters
  std::string unit;         // up to 3 characters
};

// A history file read whole: exactly kSize bytes, little-endian but for the samples.
class GrpHistoryFile {
 public:
  static constexpr size_t kSize = 69704;
  static constexpr int kChannels = 12;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit GrpHistoryFile(std::span<const uint8_t> bytes);

  int32_t controller_id() const;
  // The day: seconds since 2000 in the device's calendar (see DecodeDeviceTime).
  uint32_t day_seconds() const;
  // Channel 1 to kChannels; throws std::out_of_range for any other.
  GrpHistoryChannel channel(int channel) const;
  // Sample k (0 to 2879) of channel 1 to kChannels: unsigned 16-bit, high byte first.
  // Throws std::out_of_range outside those.
  uint16_t sample(int channel, size_t k) const;

 private:
  std::span<const uint8_t> bytes_;
};

// A raw sample's value in the channel's units: low + (high - low) x (raw - offset) /
// span, worked out in extended precision, where the signal type gives offset and span
// (0: a 4 to 20 mA signal, 4000 and 16000; 1: 0 to 20 mA, 0 and 20000; 2: 0 to 5 V, 0
// and 5000). A signal type of no known kind gives 0.
float ConvertHistorySample(uint8_t signal_type, float low, float high, int32_t raw);

// The raw sample of a reading the controller has not taken.
inline constexpr uint16_t kNoReading = 65535;

// A file whose name carries "23-59" holds a day that has ended: a reading not taken is
// stored as the channel's low value (see NoReadingAtEndOfDay).
bool IsEndOfDayFileName(std::string_view file_name);

// The low value truncated toward zero, which stands for a reading not taken at the end
// of the day. A low value beyond the 32-bit range stops at its end; one that is not a
// number gives 0.
int32_t NoReadingAtEndOfDay(float low);

// Fills the channel's part of `record` from channel `channel` of `file`: the scale, the
// carried fields, the name and the unit, every raw sample (kNoReading replaced as
// above when `end_of_day`) with its converted value, and the day time. The rest of the
// record is left as it is. Throws std::out_of_range for a channel outside 1 to 12.
void FillHistoryChannel(const GrpHistoryFile& file, int channel, bool end_of_day,
                        GrpHistoryRecord& record);

}  // namespace tarnwick
