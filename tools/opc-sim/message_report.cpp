#include "tools/opc-sim/message_report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/report_layout.h"

namespace opcsim {
namespace {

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
  if (const std::optional<tarnwick::DeviceReportLayout> report =
          tarnwick::DeviceReportLayoutOf(kind)) {
    fields["class"] = tarnwick::ClassCodeName(report->class_code);
    if (report->record_at == tarnwick::kRecordAfterReport) {
      fields["reason"] = area.GetI32(tarnwick::kReasonAt);
    }
    fields["device_id"] = area.GetI32(report->record_at);
    fields["uniqueid"] = area.GetI32(report->unique_id_at);
    fields["device_name"] =
        common::Cp1251ToUtf8(area.GetShortString(report->name_at, report->name_capacity));
  }
  return fields;
}

}  // namespace opcsim
