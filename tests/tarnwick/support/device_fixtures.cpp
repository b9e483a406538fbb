/*
 * Builds the bytes the monitor would hand the agent and reads back what the agent queued. Records
 * are class-sized patterns seeded by the identifier with identifier, name and cleared flags
 * written in; lists and station reports wrap them in a count or a zeroed header. Decode undoes the
 * message encoding into a Sent, and ProcessList and ProcessReport check sizes before handing bytes
 * to report processing.
 */
#include "tests/tarnwick/support/device_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_info_header.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick::testing_support {
namespace {

// Where the fields the agent reads lie in a station record; controllers keep theirs in
// their layout.
constexpr size_t kStationNameOffset = 24;
constexpr size_t kStationStateFlagsOffset = 405;
constexpr size_t kStationSkipMarkerOffset = 583;
// Only GRP's controller record gets state flags cleared, at this offset.
constexpr size_t kGrpStateFlagsOffset = 1451;

// The reason leads a report's body as a 4-byte integer.
constexpr size_t kReasonSize = 4;

}  // namespace

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// Byte i is (i*7 + seed) mod 256: seed 0 gives 0, 7, 14, ..., and i = 37 wraps to 3.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 256);
  return bytes;
}

std::vector<uint8_t> DeviceRecord(DeviceClass device_class, int32_t id, std::string_view name) {
  const bool skz = device_class == DeviceClass::kSkz;
  std::vector<uint8_t> record =
      Pattern(skz ? SkzStationRecord::kSize : ControllerLayoutOf(device_class).size,
              static_cast<uint8_t>(id));
  common::PackedWriter fields(record);
  fields.SetI32(0, id);
  if (skz) {
    fields.SetShortString(kStationNameOffset, SkzStationRecord::kNameCapacity, name);
    fields.SetU16(kStationStateFlagsOffset, 0);
    fields.SetU8(kStationSkipMarkerOffset, 0);
  } else {
    const ControllerLayout& layout = ControllerLayoutOf(device_class);
    fields.SetShortString(layout.name_offset, layout.name_capacity, name);
    if (device_class == DeviceClass::kGrp) fields.SetU16(kGrpStateFlagsOffset, 0);
  }
  return record;
}

std::vector<uint8_t> DeviceList(DeviceClass device_class, const std::vector<int32_t>& ids) {
  // Count first, then the records back to back: ids {11, 12} give 4 + 2 × the record size bytes.
  std::vector<uint8_t> block(4, 0);
  common::PackedWriter(block).SetU32(0, static_cast<uint32_t>(ids.size()));
  for (const int32_t id : ids) {
    const std::vector<uint8_t> record =
        DeviceRecord(device_class, id, "device " + std::to_string(id));
    block.insert(block.end(), record.begin(), record.end());
  }
  return block;
}

StationInfoBytes StationInfo(int32_t id, std::string_view name, int32_t reason) {
  // Zero-filled, so the header holds nothing but the reason set below; the record follows the
  // header.
  StationInfoBytes block{};
  const std::vector<uint8_t> record = DeviceRecord(DeviceClass::kSkz, id, name);
  std::copy(record.begin(), record.end(), block.begin() + DeviceInfoHeader::kSize);
  StationInfoBlock(block).header().set_reason(reason);
  return block;
}

std::vector<uint8_t> StoredForm(DeviceClass device_class, int32_t id, std::string_view name,
                                int32_t reason) {
  // A controller row keeps the bare record, so reason plays no part for those classes.
  if (device_class != DeviceClass::kSkz) return DeviceRecord(device_class, id, name);
  const StationInfoBytes block = StationInfo(id, name, reason);
  return std::vector<uint8_t>(block.begin(), block.end());
}

int32_t Sent::reason() const {
  return common::PackedReader(body).GetI32(0);
}

std::vector<uint8_t> Sent::report() const {
  const auto bytes = common::PackedReader(body).GetBytes(kReasonSize, body.size() - kReasonSize);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Sent Decode(const OutgoingMessage& message) {
  // EXPECT, not ASSERT, so a wrong prefix is reported with the text's first 20 characters and
  // decoding still goes on.
  EXPECT_TRUE(message.text.starts_with(kAgentPrefix)) << message.text.substr(0, 20);
  const DecodedMessage decoded = DecodeMessage(StripAgentPrefix(message.text));
  // Only payload_size bytes count: the name field first, the body after it.
  const common::PackedReader payload(decoded.payload().first(decoded.payload_size()));
  Sent sent;
  sent.server = message.server;
  sent.kind = decoded.kind();
  EXPECT_EQ(sent.kind, message.kind);
  sent.name = payload.GetShortString(0, kNameFieldSize - 1);
  const auto body = payload.GetBytes(kNameFieldSize, payload.size() - kNameFieldSize);
  sent.body.assign(body.begin(), body.end());
  return sent;
}

void ProcessList(ReportProcessing& processing, DeviceClass device_class,
                 std::span<const uint8_t> list) {
  // On fewer than 4 bytes the assertion returns, so processing never sees the list; the count is
  // not passed on.
  ASSERT_GE(list.size(), 4u);
  processing.DeviceList(device_class, list.subspan(4));
}

void ProcessReport(ReportProcessing& processing, DeviceClass device_class,
                   std::span<const uint8_t> report) {
  if (device_class == DeviceClass::kSkz) {
    ASSERT_EQ(report.size(), StationInfoBlock::kSize);
    processing.StationInfo(report.first<StationInfoBlock::kSize>());
  } else {
    ASSERT_EQ(report.size(), ControllerReport::kSize);
    processing.ControllerInfo(device_class, report.first<ControllerReport::kSize>());
  }
}

}  // namespace tarnwick::testing_support
