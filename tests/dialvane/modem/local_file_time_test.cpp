// The machine's conversion of a message time to local time, under the zone that the
// test's environment sets: Central European time, one hour east of UTC in winter and
// two in summer.

#include "dialvane/modem/local_file_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "dialvane/modem/file_time.h"
#include "tests/dialvane/modem/text_listing_source.h"

namespace dialvane {
namespace {

constexpr std::string_view kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class MachineLocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || zone != kZone) GTEST_SKIP() << "run with TZ=" << kZone;
  }
};

std::int64_t At(const LocalTime& fields) {
  return *FileTimeFromFields(fields);
}

TEST_F(MachineLocalTime, TheZoneRuleOfTheMessagesOwnTimeApplies) {
  EXPECT_EQ(UtcToMachineLocal(At({2026, 1, 15, 12, 0, 0})), At({2026, 1, 15, 13, 0, 0}));
  EXPECT_EQ(UtcToMachineLocal(At({2026, 7, 15, 12, 0, 0})), At({2026, 7, 15, 14, 0, 0}));
  // The last hour of a year in winter, with the fraction of a second kept.
  EXPECT_EQ(UtcToMachineLocal(At({2025, 12, 31, 23, 30, 0}) + 5'000'000),
            At({2026, 1, 1, 0, 30, 0}) + 5'000'000);
  EXPECT_EQ(UtcToMachineLocal(-1), std::nullopt);
}

TEST_F(MachineLocalTime, AListedMessageGetsTheMachinesLocalTime) {
  // 12:00 two hours west of UTC is 14:00 UTC, 16:00 in a Central European summer.
  const std::string wire =
      "\r\n+CMGL: 1,\"REC UNREAD\",\"+79001234567\",,\"26/07/15,12:00:00-08\",145,2\r\n"
      "4869\r\n\r\n+CPMS: \"SM\",1,10,\"SM\",1,10,\"SM\",1,10\r\n";
  MessageTable table;
  TextListingSource source(wire);
  ASSERT_EQ(ReadMessageList(source, UtcToMachineLocal, table), ListingEnd::kComplete);
  ASSERT_EQ(table.good, 1u);
  EXPECT_EQ(table.entries[0].sent_local, At({2026, 7, 15, 16, 0, 0}));
}

}  // namespace
}  // namespace dialvane
