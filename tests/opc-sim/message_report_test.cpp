// What opc-sim reports about a POST body, built with the agent's own codec.

#include "tools/opc-sim/message_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace opcsim {
namespace {

// A device record with its identifier, name and UNIQUEID at the record offsets of its
// class, and a body for `kind` around it: the bare record for kinds 1 to 4, the reason,
// the 16-byte device info header and the record for kinds 5 to 8.
struct ReportCase {
  int32_t kind;
  const char* device_class;
  size_t name_offset;      // within the record
  size_t uniqueid_offset;  // within the record
};

std::vector<uint8_t> ReportBody(const ReportCase& c, int32_t reason, int32_t id,
                                const std::string& name, int32_t uniqueid) {
  const size_t body_size =
      *tarnwick::MessageTotalSize(c.kind) - tarnwick::kHeaderSize - tarnwick::kNameFieldSize;
  std::vector<uint8_t> body(body_size, 0xEE);  // filler that must not leak into the fields
  common::PackedWriter writer(body);
  size_t record = 0;
  if (c.kind >= 5) {
    writer.SetI32(0, reason);
    record = 4 + 16;
  }
  writer.SetI32(record, id);
  writer.SetShortString(record + c.name_offset, 63, name);
  writer.SetI32(record + c.uniqueid_offset, uniqueid);
  return body;
}

TEST(DescribeBody, DeviceReportsGiveIdentifierUniqueIdAndNameForEveryKind) {
  const ReportCase cases[] = {
      {1, "SKZ", 24, 579}, {2, "GRP", 20, 129}, {3, "BIP", 24, 133}, {4, "TIZ", 24, 133},
      {5, "SKZ", 24, 579}, {6, "GRP", 20, 129}, {7, "BIP", 24, 133}, {8, "TIZ", 24, 133},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    const std::string device_name = "station " + std::to_string(c.kind * 11);
    const int32_t id = 1000 + c.kind;
    const int32_t uniqueid = 70000 + c.kind;
    const std::vector<uint8_t> message =
        tarnwick::BuildMessage(c.kind, "GPRS", ReportBody(c, 4, id, device_name, uniqueid));
    const std::string text = tarnwick::EncodeMessage(message);

    const nlohmann::ordered_json fields = DescribeBody(text);
    EXPECT_FALSE(fields.contains("error")) << fields.dump();
    EXPECT_EQ(fields["kind"], c.kind);
    EXPECT_EQ(fields["body_size"], text.size());
    EXPECT_EQ(fields["decoded_size"], message.size());
    EXPECT_GT(fields["compressed_size"].get<uint32_t>(), 0u);
    EXPECT_EQ(fields["name"], "GPRS");
    EXPECT_EQ(fields["class"], c.device_class);
    EXPECT_EQ(fields["device_id"], id);
    EXPECT_EQ(fields["uniqueid"], uniqueid);
    EXPECT_EQ(fields["device_name"], device_name);
    if (c.kind >= 5) {
      EXPECT_EQ(fields["reason"], 4);
    } else {
      EXPECT_FALSE(fields.contains("reason"));
    }
  }
}

TEST(DescribeBody, KeepAliveHasItsNameButNoDeviceFields) {
  const std::string text =
      tarnwick::EncodeMessage(tarnwick::BuildMessage(99, common::Utf8ToCp1251("Агент-1"), {}));
  const nlohmann::ordered_json fields = DescribeBody(text);
  EXPECT_EQ(fields["kind"], 99);
  EXPECT_EQ(fields["decoded_size"], 41);
  EXPECT_EQ(fields["name"], "Агент-1");
  EXPECT_FALSE(fields.contains("device_id"));
  EXPECT_FALSE(fields.contains("uniqueid"));
}

TEST(DescribeBody, RequestKindsHaveNoNameField) {
  std::vector<uint8_t> message = {13, 0, 0, 0, 0, 0, 0, 0, 4, 'G', 'P', 'R', 'S'};
  const nlohmann::ordered_json fields = DescribeBody(tarnwick::EncodeMessage(message));
  EXPECT_EQ(fields["kind"], 13);
  EXPECT_EQ(fields["decoded_size"], message.size());
  EXPECT_FALSE(fields.contains("name"));
}

TEST(DescribeBody, UndecodableBodiesGiveAnErrorAndTheirSize) {
  const std::string corrupt = "VOSKAR=63$0$0$0$5$0$0$0$78$DA$1$2$3$";
  const std::string overlong_stream = "VOSKAR=63$0$0$0$FF$0$0$0$78$DA$";
  for (const std::string& body :
       {std::string("63$0$0$0$"), std::string("voskar=63$0$"), corrupt, overlong_stream}) {
    SCOPED_TRACE(body);
    const nlohmann::ordered_json fields = DescribeBody(body);
    ASSERT_TRUE(fields.contains("error"));
    EXPECT_FALSE(fields["error"].get<std::string>().empty());
    EXPECT_EQ(fields["body_size"], body.size());
    EXPECT_FALSE(fields.contains("kind"));
  }
}

}  // namespace
}  // namespace opcsim
