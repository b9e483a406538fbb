#include "tarnwick/records/grp_history_file.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/packed_record.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/records/record_view.h"

namespace tarnwick {
namespace {

constexpr size_t kNoticeControllerOffset = 0;
constexpr size_t kNoticeFileNameOffset = 4;

constexpr size_t kFileControllerOffset = 4;
constexpr size_t kFileDayOffset = 8;
// Channel i (1 to 12) has its descriptor at kDescriptorBase + kDescriptorSize x i, and
// its sample k at kSampleBase + kSampleRowSize x k + 2 x i: the samples of one moment
// lie side by side.
constexpr size_t kDescriptorBase = 51;
constexpr size_t kDescriptorSize = 41;
constexpr size_t kSampleBase = 582;
constexpr size_t kSampleRowSize = 24;

// Inside a descriptor.
constexpr size_t kEnabledOffset = 0;
constexpr size_t kLowOffset = 1;
constexpr size_t kHighOffset = 5;
constexpr std::array<size_t, GrpHistoryRecord::kCarriedFields> kCarriedOffsets = {9, 13, 33, 37};
constexpr size_t kSignalTypeOffset = 17;
constexpr size_t kNameOffset = 18;
constexpr size_t kUnitOffset = 29;

void CheckChannel(int channel) {
  if (channel < 1 || channel > GrpHistoryFile::kChannels) {
    throw std::out_of_range("GRP history file: no channel " + std::to_string(channel));
  }
}

struct SignalScale {
  long double offset;
  long double span;
};

}  // namespace

GrpHistoryNotice::GrpHistoryNotice(std::span<const uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "GRPHistoryReceived block")) {}

int32_t GrpHistoryNotice::controller_id() const {
  return common::PackedReader(bytes_).GetI32(kNoticeControllerOffset);
}

std::string GrpHistoryNotice::file_name() const {
  return common::PackedReader(bytes_).GetShortString(kNoticeFileNameOffset, kFileNameCapacity);
}

GrpHistoryFile::GrpHistoryFile(std::span<const uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "GRP history file")) {}

int32_t GrpHistoryFile::controller_id() const {
  return common::PackedReader(bytes_).GetI32(kFileControllerOffset);
}

uint32_t GrpHistoryFile::day_seconds() const {
  return common::PackedReader(bytes_).GetU32(kFileDayOffset);
}

GrpHistoryChannel GrpHistoryFile::channel(int channel) const {
  CheckChannel(channel);
  const common::PackedReader d(bytes_.subspan(
      kDescriptorBase + kDescriptorSize * static_cast<size_t>(channel), kDescriptorSize));
  GrpHistoryChannel c;
  c.enabled = d.GetU8(kEnabledOffset) != 0;
  c.low = d.GetFloat(kLowOffset);
  c.high = d.GetFloat(kHighOffset);
  for (size_t i = 0; i < kCarriedOffsets.size(); ++i)
    c.carried[i] = d.GetU32(kCarriedOffsets[i]);
  c.signal_type = d.GetU8(kSignalTypeOffset);
  c.name = d.GetShortString(kNameOffset, GrpHistoryRecord::kChannelNameCapacity);
  c.unit = d.GetShortString(kUnitOffset, GrpHistoryRecord::kUnitCapacity);
  return c;
}

uint16_t GrpHistoryFile::sample(int channel, size_t k) const {
  CheckChannel(channel);
  if (k >= GrpHistoryRecord::kSamples) {
    throw std::out_of_range("GRP history file: no sample " + std::to_string(k));
  }
  const size_t at = kSampleBase + kSampleRowSize * k + 2 * static_cast<size_t>(channel);
  return static_cast<uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
}

float ConvertHistorySample(uint8_t signal_type, float low, float high, int32_t raw) {
  SignalScale scale;
  switch (signal_type) {
    case 0:
      scale = {4000, 16000};
      break;
    case 1:
      scale = {0, 20000};
      break;
    case 2:
      scale = {0, 5000};
      break;
    default:
      return 0;
  }
  const long double l = low;
  const long double h = high;
  return static_cast<float>(l +
                            (h - l) * (static_cast<long double>(raw) - scale.offset) / scale.span);
}

bool IsEndOfDayFileName(std::string_view file_name) {
  return file_name.find("23-59") != std::string_view::npos;
}

int32_t NoReadingAtEndOfDay(float low) {
  // A plain conversion of a float beyond the range of int32_t is undefined; the file is
  // outside input, so such a value is held at the range's end instead.
  if (std::isnan(low)) return 0;
  const double truncated = std::trunc(static_cast<double>(low));
  if (truncated <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (truncated >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(truncated);
}

void FillHistoryChannel(const GrpHistoryFile& file, int channel, bool end_of_day,
                        GrpHistoryRecord& record) {
  const GrpHistoryChannel c = file.channel(channel);
  record.set_channel_name(c.name);
  record.set_unit(c.unit);
  for (size_t k = 0; k < GrpHistoryRecord::kSamples; ++k) {
    const uint16_t reading = file.sample(channel, k);
    const int32_t raw = end_of_day && reading == kNoReading ? NoReadingAtEndOfDay(c.low)
                                                            : static_cast<int32_t>(reading);
    record.set_raw_sample(k, raw);
    record.set_value(k, ConvertHistorySample(c.signal_type, c.low, c.high, raw));
  }
  record.set_low(c.low);
  record.set_high(c.high);
  for (size_t i = 0; i < c.carried.size(); ++i)
    record.set_carried(i, c.carried[i]);
  record.set_day_time(DecodeDeviceTime(file.day_seconds()));
}

}  // namespace tarnwick
