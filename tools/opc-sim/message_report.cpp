#include "tools/opc-sim/message_report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace opcsim {
namespace {

// Where a device report keeps its fields, as offsets from the start of the uncompressed
// message (header included). Kinds 1 to 4 carry the bare record after the name field;
// kinds 5 to 8 put the reason and the 16-byte device info header in front of it.
struct DeviceReportLayout {
  int32_t kind;
  const char* device_class;
  size_t record_at;
  size_t uniqueid_at;
  size_t name_at;
  size_t name_capacity;
};

constexpr size_t kRecordAfterName = tarnwick::kHeaderSize + tarnwick::kNameFieldSize;  // 41
constexpr size_t kReasonAt = kRecordAfterName;
constexpr size_t kRecordAfterReport = kRecordAfterName + 4 + 16;  // 61

constexpr std::array<DeviceReportLayout, 8> kDeviceReports = {{
    {1, "SKZ", kRecordAfterName, 620, 65, 80},
    {2, "GRP", kRecordAfterName, 170, 61, 63},
    {3, "BIP", kRecordAfterName, 174, 65, 63},
    {4, "TIZ", kRecordAfterName, 174, 65, 63},
    {5, "SKZ", kRecordAfterReport, 640, 85, 80},
    {6, "GRP", kRecordAfterReport, 190, 81, 63},
    {7, "BIP", kRecordAfterReport, 194, 85, 63},
    {8, "TIZ", kRecordAfterReport, 194, 85, 63},
}};

std::optional<DeviceReportLayout> DeviceReportOf(int32_t kind) {
  for (const DeviceReportLayout& layout : kDeviceReports) {
    if (layout.kind == kind) return layout;
  }
  return std::nullopt;
}

// Kinds whose payload opens with a name field: the agent's own and the server's
// announcement. Requests (kinds 9 to 30) start their block right after the header.
bool HasNameField(int32_t kind) {
  return tarnwick::MessageTotalSize(kind).has_value() || kind == 100;
}

}  // namespace

nlohmann::ordered_json DescribeBody(std::string_view body) {
  nlohmann::ordered_json fields;
  fields["body_size"] = body.size();
  if (!body.starts_with(tarnwick::kAgentPrefix)) {
    fields["error"] = "the body does not start with \"VOSKAR=\"";
    return fields;
  }
  tarnwick::DecodedMessage message;
  try {
    message = tarnwick::DecodeMessage(body.substr(tarnwick::kAgentPrefix.size()));
  } catch (const std::exception& e) {
    fields["error"] = std::string("cannot decode: ") + e.what();
    return fields;
  }

  // Fields are read from the whole work area, as the agent reads them: bytes the message
  // did not carry read as zero.
  const common::PackedReader area(message.bytes());
  const int32_t kind = message.kind();
  fields["kind"] = kind;
  fields["compressed_size"] = message.compressed_length();
  fields["decoded_size"] = tarnwick::kHeaderSize + message.payload_size();
  if (HasNameField(kind)) {
    fields["name"] = common::Cp1251ToUtf8(
        area.GetShortString(tarnwick::kHeaderSize, tarnwick::NameFieldSize(kind) - 1));
  }
  if (const std::optional<DeviceReportLayout> report = DeviceReportOf(kind)) {
    fields["class"] = report->device_class;
    if (report->record_at == kRecordAfterReport) fields["reason"] = area.GetI32(kReasonAt);
    fields["device_id"] = area.GetI32(report->record_at);
    fields["uniqueid"] = area.GetI32(report->uniqueid_at);
    fields["device_name"] =
        common::Cp1251ToUtf8(area.GetShortString(report->name_at, report->name_capacity));
  }
  return fields;
}

}  // namespace opcsim
