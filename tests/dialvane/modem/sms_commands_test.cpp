// The SMS jobs' texts to the modem and to the job log, byte for byte.

#include "dialvane/modem/sms_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace dialvane {
namespace {

TEST(SmsCommands, SendToWritesTheServiceCentreFirstThenTheDestination) {
  // Numbers are passed without a plus sign and written with one, the service centre before the
  // destination, between the leading control byte and the closing carriage return.
  EXPECT_EQ(SendToCommand(79168999100, 79001234567),
            "\x03"
            "ATH; Q0; V1; +CMEE=1; +CMGF=1; +CSCS=\"GSM\"; +CSMP=1,167,0,0; "
            "+CSCA=\"+79168999100\"; +CMGS=\"+79001234567\"\r");
  // A 14-digit and an 11-digit number are written in full, without padding.
  EXPECT_EQ(SendToCommand(99999999999999, 10000000000),
            "\x03"
            "ATH; Q0; V1; +CMEE=1; +CMGF=1; +CSCS=\"GSM\"; +CSMP=1,167,0,0; "
            "+CSCA=\"+99999999999999\"; +CMGS=\"+10000000000\"\r");
  // The text to type always ends with byte 0x1A, even when it is empty.
  EXPECT_EQ(SmsTextToType("Status?"), "Status?\x1A");
  EXPECT_EQ(SmsTextToType(""), "\x1A");
}

TEST(SmsCommands, SendToHeadingNamesDestinationCentreAndText) {
  EXPECT_EQ(SendToHeading({79001234567, 79168999100, "Reset 100%"}),
            "Send to +79001234567, +79168999100, Reset 100%  ...  ");
}

TEST(SmsCommands, TheListingCommand) {
  // The listing is a fixed constant: hex character set, unread messages, then deletion and a
  // storage query.
  EXPECT_EQ(kListMessagesCommand,
            "\x03"
            "ATH; Q0; V1; +CMEE=1; +CMGF=1; +CSCS=\"HEX\"; +CMGL=\"REC UNREAD\"; +CMGD=0,3; "
            "+CPMS?\r");
}

TEST(SmsCommands, TheResultOfAListingByItsEndAndItsGoodMessages) {
  struct Row {
    ListingEnd end;
    std::size_t good;
    const char* log;
    bool print;
    bool warn;
  };
  // Any good message prints and turns the log into "done with", and every end other than kComplete
  // warns with its own error number, 3, 4 or 5.
  const Row rows[] = {
      {ListingEnd::kComplete, 0, "< no messages >", false, false},
      {ListingEnd::kComplete, 3, "< done >", true, false},
      {ListingEnd::kDeadline, 0, "< modem error #3 >", false, true},
      {ListingEnd::kDeadline, 1, "< done with modem error #3 >", true, true},
      {ListingEnd::kTableFull, 128, "< done with modem error #4 >", true, true},
      {ListingEnd::kUndecodable, 0, "< modem error #5 >", false, true},
      {ListingEnd::kUndecodable, 2, "< done with modem error #5 >", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log);
    const ListingReport report = ReportOfListing(row.end, row.good);
    EXPECT_EQ(report.log, row.log);
    EXPECT_EQ(report.print, row.print);
    EXPECT_EQ(report.warn, row.warn);
  }
}

}  // namespace
}  // namespace dialvane
