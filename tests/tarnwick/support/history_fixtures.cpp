/*
 * Builds the byte images that tests feed the agent: a history file of full size, a history notice
 * block, and device times. The builder fills every byte with a nonzero pattern, writes the
 * controller and the day's time into the header, and clears each channel's enabled byte. Channel,
 * DisabledChannel and Sample then overwrite fixed offsets, descriptor numbers little-endian and
 * samples high byte first.
 */
#include "tests/tarnwick/support/history_fixtures.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace tarnwick::testing_support {
namespace {

// Descriptors are 41 bytes each, channel 1 at offset 92 and channel 12 at 543, so the last one
// ends at 583, just before the first sample byte; a channel outside 1 to 12 throws.
size_t DescriptorAt(int channel) {
  if (channel < 1 || channel > 12) throw std::out_of_range("no channel");
  return 51 + 41 * static_cast<size_t>(channel);
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A length byte, then `capacity` characters padded with zeros; `at` throws when the field would
// run past the buffer.
void PutShortString(std::vector<uint8_t>& bytes, size_t offset, size_t capacity,
                    const std::string& text) {
  bytes.at(offset) = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < capacity; ++i)
    bytes.at(offset + 1 + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

}  // namespace

HistoryFileBuilder::HistoryFileBuilder(int32_t controller_id, uint32_t day_seconds)
    : bytes_(kHistoryFileSize) {
  // i % 253 + 1 runs from 1 to 253 and never gives 0, so a pattern byte cannot pass for a zeroed
  // field.
  for (size_t i = 0; i < bytes_.size(); ++i)
    bytes_[i] = static_cast<uint8_t>(i % 253 + 1);
  PutU32(bytes_, 4, static_cast<uint32_t>(controller_id));
  PutU32(bytes_, 8, day_seconds);
  for (int channel = 1; channel <= 12; ++channel)
    bytes_[DescriptorAt(channel)] = 0;
}

void HistoryFileBuilder::Descriptor(const HistoryChannelSettings& settings, bool enabled) {
  const size_t at = DescriptorAt(settings.channel);
  bytes_[at] = enabled ? 1 : 0;
  PutU32(bytes_, at + 1, std::bit_cast<uint32_t>(settings.low));
  PutU32(bytes_, at + 5, std::bit_cast<uint32_t>(settings.high));
  PutU32(bytes_, at + 9, settings.carried[0]);
  PutU32(bytes_, at + 13, settings.carried[1]);
  bytes_[at + 17] = settings.signal_type;
  PutShortString(bytes_, at + 18, 10, settings.name);
  PutShortString(bytes_, at + 29, 3, settings.unit);
  PutU32(bytes_, at + 33, settings.carried[2]);
  PutU32(bytes_, at + 37, settings.carried[3]);
}

HistoryFileBuilder& HistoryFileBuilder::Channel(const HistoryChannelSettings& settings) {
  Descriptor(settings, true);
  return *this;
}

HistoryFileBuilder& HistoryFileBuilder::DisabledChannel(const HistoryChannelSettings& settings) {
  Descriptor(settings, false);
  return *this;
}

HistoryFileBuilder& HistoryFileBuilder::Sample(int channel, size_t k, uint16_t raw) {
  // Called only for its range check, so a bad channel throws before anything is written.
  DescriptorAt(channel);
  if (k >= kHistorySamples) throw std::out_of_range("no sample");
  // Each sample k is a 24-byte row of 12 two-byte values: channel 3, sample 2 sits at 582 + 48 + 6
  // = 636, and channel 12's last sample ends at byte 69703, the file's last.
  const size_t at = 582 + 24 * k + 2 * static_cast<size_t>(channel);
  bytes_.at(at) = static_cast<uint8_t>(raw >> 8);
  bytes_.at(at + 1) = static_cast<uint8_t>(raw);
  return *this;
}

std::vector<uint8_t> HistoryNotice(int32_t controller_id, const std::string& file_name) {
  std::vector<uint8_t> block(36, 0);
  PutU32(block, 0, static_cast<uint32_t>(controller_id));
  // The length byte is capped at 255, while the loop stops at the block's end, so at most 31
  // characters land in bytes 5 to 35.
  block[4] = static_cast<uint8_t>(std::min<size_t>(file_name.size(), 255));
  for (size_t i = 0; i < file_name.size() && 5 + i < block.size(); ++i)
    block[5 + i] = static_cast<uint8_t>(file_name[i]);
  return block;
}

uint32_t DeviceSeconds(int year, int month, int day, int hour, int minute, int second) {
  // Every month counts 31 days: 2000-01-02 00:00:01 gives 1 day, so 86401 seconds.
  const uint32_t days = static_cast<uint32_t>(((year - 2000) * 12 + month - 1) * 31 + day - 1);
  return ((days * 24 + static_cast<uint32_t>(hour)) * 60 + static_cast<uint32_t>(minute)) * 60 +
         static_cast<uint32_t>(second);
}

}  // namespace tarnwick::testing_support
