// The inbox listing as the modem sends it, byte for byte: which entries are decoded,
// which are counted bad, and how the listing ends. The awkward rows come from real
// modems' answers (public logs and manuals), written in the "HEX" character set the
// job asks for.

#include "dialvane/modem/sms_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/modem/file_time.h"
#include "tests/dialvane/modem/text_listing_source.h"

namespace dialvane {
namespace {

// The machine running the job: three hours east of UTC all year.
std::optional<std::int64_t> ThreeHoursEast(std::int64_t utc) {
  // Adds three hours in file-time units to the UTC value it is given; with the zone +12 of
  // kHeaderA (twelve quarter hours, three hours east) the modem's 12:00:00 goes to 09:00:00 UTC
  // and comes back as 12:00:00 local.
  return utc + 3 * 3600 * kFileTimeUnitsPerSecond;
}
// Stands for a machine that cannot convert to local time; ATimeWithoutLocalConversionIsBad expects
// an entry read with this converter to be counted bad rather than stored.
std::optional<std::int64_t> NoLocalTime(std::int64_t) {
  return std::nullopt;
}

// Writes each byte as two upper-case hexadecimal digits, so "A" becomes "41"; the cast to unsigned
// char keeps bytes of 0x80 and above to their own two digits, and the three-byte pair leaves room
// for the zero snprintf writes.
std::string Hex(std::string_view text) {
  std::string hex;
  char pair[3];
  for (const char c : text) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

// Prints the local calendar fields of a file time so that a wrong send time shows in the failure
// message; a time FieldsFromFileTime cannot split yields "no time", which no expected value
// equals.
std::string LocalStamp(std::int64_t file_time) {
  const auto f = FieldsFromFileTime(file_time);
  if (!f) return "no time";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f->year, f->month, f->day,
                f->hour, f->minute, f->second);
  return text;
}

// What the modem sends after the last entry: the storage report and the final OK.
constexpr std::string_view kStorage =
    "\r\n+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10\r\n\r\nOK\r\n";

// One entry as the modem lists it: "+CMGL:", the rest of the header, CR LF, the text
// in hexadecimal, CR LF.
std::string Entry(std::string_view header_rest, std::string_view text) {
  // Each entry brings its own leading CR LF, so two Entry calls in a row leave an empty line
  // between them; the case of two entries back to back writes its second header by hand to leave
  // that line out.
  return "\r\n+CMGL:" + std::string(header_rest) + "\r\n" + Hex(text) + "\r\n";
}
// The header most cases share: an unread message from an 11-digit sender stamped 12:00:00 at zone
// +12, which ThreeHoursEast maps back to 2026-03-01 12:00:00; its last field need not match the
// text's length, as the cases built on it expect those texts decoded whole.
constexpr std::string_view kHeaderA =
    " 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00+12\",145,5";

// One decoded entry as the test expects it: the sender as digits without the plus sign, the send
// time as LocalStamp prints it, and the decoded text.
struct Expected {
  std::uint64_t sender;
  std::string local_time;
  std::string text;
};

// One listing fed whole to ReadMessageList: the bytes on the wire, the ending it must report, how
// many entries it must count bad, and the good entries in listing order.
struct ListingCase {
  const char* name;
  std::string wire;
  ListingEnd end;
  std::size_t bad;
  std::vector<Expected> messages;
};

// The limits these cases pin down: texts up to 239 characters, senders of 11 to 14 digits after a
// plus sign, header lines shorter than 1024 characters. Any bad entry makes the ending
// kUndecodable while the good entries around it are kept, and a wire that stops before the storage
// report ends with kDeadline.
std::vector<ListingCase> ListingCases() {
  const std::string text200(200, 'x');
  // The last character differs from the rest, so a text cut one character short cannot pass as
  // whole.
  const std::string text239 = std::string(238, 'y') + "z";
  const std::string text240(240, 'w');
  // In the previous-year case the zone +32 is eight hours east: 2026-01-01 01:00:00 is 2025-12-31
  // 17:00:00 UTC, and three hours east of that gives 20:00:00 on the last day of 2025.
  return {
      {"an empty SIM answers with the storage report only",
       std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {}},
      {"a plain message; the zone +12 (quarter hours) is three hours east",
       Entry(kHeaderA, "Hello") + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "Hello"}}},
      {"two entries back to back: the CR that ends a text starts the next search",
       Entry(kHeaderA, "one") +
           "+CMGL: 2,\"REC UNREAD\",\"+380501234567\",,\"26/03/01,12:00:05+12\",145,3\r\n" +
           Hex("two") + "\r\n" + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "one"}, {380501234567, "2026-03-01 12:00:05", "two"}}},
      // Blank lines between entries and before the storage report (Huawei E1752 listing).
      {"blank lines between the entries and before the storage report",
       Entry(kHeaderA, "one") + "\r\n\r\n" +
           Entry(" 2,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00+12\",145,3", "two") +
           "\r\n" + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "one"}, {79001234567, "2026-03-01 12:00:00", "two"}}},
      // Spaces after commas (Multi-Tech manual, D-Link DWM-156), also inside the quotes.
      {"spaces after the commas and inside the quotes",
       Entry(" 3, \"REC UNREAD\", \" +79001234567 \", , \" 26/03/01, 12:00:00 +12 \", 145, 5 ",
             "Hello") +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "Hello"}}},
      // A body starting with a space (Huawei E220 session: " First test using pmc").
      {"an encoded leading space is lost, the inner ones stay",
       Entry(kHeaderA, " First test using pmc") + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "First test using pmc"}}},
      {"control codes are dropped except the GSM places of $ and _, also before the first "
       "character",
       "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n20012002411102420A0D43\r\n" +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "$A_$BC"}}},
      {"lower-case hexadecimal digits",
       "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n68656c6c6f\r\n" + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", "hello"}}},
      {"an empty text",
       "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n\r\n" + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", ""}}},
      {"a negative zone of 8 quarter hours is two hours west: the time moves two hours later",
       Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00-08\",145,5", "Hello") +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 17:00:00", "Hello"}}},
      {"a zone that moves the time into the previous year",
       Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/01/01,01:00:00+32\",145,5", "Hello") +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2025-12-31 20:00:00", "Hello"}}},
      {"a 200-character text is stored whole, 239 characters still fit",
       Entry(kHeaderA, text200) + Entry(kHeaderA, text239) + std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2026-03-01 12:00:00", text200},
        {79001234567, "2026-03-01 12:00:00", text239}}},
      {"a 240th character makes the entry bad",
       Entry(kHeaderA, text240) + std::string(kStorage),
       ListingEnd::kUndecodable,
       1,
       {}},
      {"a 14-digit sender is the longest that fits",
       Entry(" 1,\"REC UNREAD\",\"+99999999999999\",,\"26/03/01,12:00:00+12\",145,5", "Hi") +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{99999999999999, "2026-03-01 12:00:00", "Hi"}}},
      // Numbers of fewer than 11 digits (Westermo GD-01 manual: "0146290800"; a
      // Multi-Tech manual: "8585551212"), a masked number from a public log, the decimal
      // codes of an alphanumeric sender (Huawei E220: "T-Mobile"), 15 digits.
      {"senders that are no 11- to 14-digit numbers are counted bad, the listing goes on",
       Entry(" 1,\"REC UNREAD\",\"0146290800\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(" 2,\"REC UNREAD\",\"+7900123456\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(" 3,\"REC UNREAD\",\"+44798311xxxx\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(" 4,\"REC UNREAD\",\"84457711198105108101\",,\"26/03/01,12:00:00+12\",145,3",
                 "bad") +
           Entry(" 5,\"REC UNREAD\",\"+100000000000000\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(" 6,\"REC UNREAD\",\"-79001234567\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(kHeaderA, "good") + std::string(kStorage),
       ListingEnd::kUndecodable,
       6,
       {{79001234567, "2026-03-01 12:00:00", "good"}}},
      {"headers out of pattern or out of range are counted bad",
       // a read message; no number type and length (CSDH=0); something after the length;
       // month 13; hour 24; 31 April; zone 100; a zone sign that is none; a four-digit
       // year.
       Entry(" 1,\"REC READ\",\"+79001234567\",,\"26/03/01,12:00:00+12\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00+12\"", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00+12\",145,3,0", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/13/01,12:00:00+12\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,24:00:00+12\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/04/31,12:00:00+12\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00+100\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"26/03/01,12:00:00*12\",145,3", "bad") +
           Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"2026/03/01,12:00:00+12\",145,3", "bad") +
           std::string(kStorage),
       ListingEnd::kUndecodable,
       9,
       {}},
      {"trailing blanks after the length are allowed, and 29 February of a leap year",
       Entry(" 1,\"REC UNREAD\",\"+79001234567\",,\"28/02/29,12:00:00+12\",145,5   ", "Hello") +
           std::string(kStorage),
       ListingEnd::kComplete,
       0,
       {{79001234567, "2028-02-29 12:00:00", "Hello"}}},
      {"a header line of 1024 characters is bad, one of 1023 is read",
       Entry(std::string(kHeaderA) + std::string(1024 - kHeaderA.size(), ' '), "bad") +
           Entry(std::string(kHeaderA) + std::string(1023 - kHeaderA.size(), ' '), "good") +
           std::string(kStorage),
       ListingEnd::kUndecodable,
       1,
       {{79001234567, "2026-03-01 12:00:00", "good"}}},
      {"a header not followed by CR LF, a text broken inside a pair, a text not ended by CR",
       "\r\n+CMGL:" + std::string(kHeaderA) + "\n" + Hex("bad") + "\r\n" +          //
           "\r\n+CMGL:" + std::string(kHeaderA) + "\r\r\n" + Hex("bad") + "\r\n" +  //
           "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n4\r\n" +                     //
           "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n4142\n" +                    //
           Entry(kHeaderA, "good") + std::string(kStorage),
       ListingEnd::kUndecodable,
       4,
       {{79001234567, "2026-03-01 12:00:00", "good"}}},
      {"a header on the line right after a bad header is found: the CR that ended the bad "
       "line starts the search",
       "\r\n+CMGL: 1,\"REC READ\",\"+79001234567\",,\"26/03/01,12:00:00+12\",145,3\r\n+CMGL:" +
           std::string(kHeaderA) + "\r\n" + Hex("next") + "\r\n" + std::string(kStorage),
       ListingEnd::kUndecodable,
       1,
       {{79001234567, "2026-03-01 12:00:00", "next"}}},
      {"the deadline in the middle of an entry keeps the entries before it",
       Entry(kHeaderA, "one") + "\r\n+CMGL:" + std::string(kHeaderA) + "\r\n4142",
       ListingEnd::kDeadline,
       0,
       {{79001234567, "2026-03-01 12:00:00", "one"}}},
      {"the deadline before the storage report",
       Entry(kHeaderA, "one") + "\r\nOK\r\n",
       ListingEnd::kDeadline,
       0,
       {{79001234567, "2026-03-01 12:00:00", "one"}}},
      {"nothing at all", "", ListingEnd::kDeadline, 0, {}},
  };
}

// Runs every case on a fresh table and source, and SCOPED_TRACE names the case in each failure.
TEST(SmsListing, DecodesTheListingAsTheModemSendsIt) {
  for (const ListingCase& c : ListingCases()) {
    SCOPED_TRACE(c.name);
    MessageTable table;
    TextListingSource source(c.wire);
    EXPECT_EQ(ReadMessageList(source, ThreeHoursEast, table), c.end);
    EXPECT_EQ(table.bad, c.bad);
    // A fatal check, so a wrong count ends the whole test before the loop below indexes entries
    // the table did not fill.
    ASSERT_EQ(table.good, c.messages.size());
    for (std::size_t i = 0; i < table.good; ++i) {
      EXPECT_EQ(table.entries[i].sender, c.messages[i].sender) << "entry " << i;
      EXPECT_EQ(LocalStamp(table.entries[i].sent_local), c.messages[i].local_time) << "entry " << i;
      EXPECT_EQ(table.entries[i].Text(), c.messages[i].text) << "entry " << i;
      // The stored text must be zero-terminated right at text_length, not merely compare equal as
      // a string.
      EXPECT_EQ(table.entries[i].text[table.entries[i].text_length], '\0') << "entry " << i;
    }
  }
}

// ReadMessageList must stop as soon as it has read "+CPMS:", six characters, leaving the rest of
// the storage report and the final OK unread.
TEST(SmsListing, TheStorageReportEndsTheListingWithoutReadingFurther) {
  const std::string wire = Entry(kHeaderA, "one") + std::string(kStorage);
  MessageTable table;
  TextListingSource source(wire);
  EXPECT_EQ(ReadMessageList(source, ThreeHoursEast, table), ListingEnd::kComplete);
  EXPECT_EQ(source.taken(), wire.find("+CPMS:") + 6);
}

// Of 130 entries only 128 fit; meeting the 129th header ends the listing with kTableFull, and the
// texts of the 129th and 130th entries are never read.
TEST(SmsListing, The129thHeaderEndsTheListingWithTheFirst128Kept) {
  std::string wire;
  for (int i = 0; i < 130; ++i)
    wire += Entry(kHeaderA, "m" + std::to_string(i));
  wire += kStorage;
  MessageTable table;
  TextListingSource source(wire);
  EXPECT_EQ(ReadMessageList(source, ThreeHoursEast, table), ListingEnd::kTableFull);
  ASSERT_EQ(table.good, 128u);
  EXPECT_EQ(table.entries[0].Text(), "m0");
  EXPECT_EQ(table.entries[127].Text(), "m127");
  // It stops right after the 129th "+CMGL:".
  std::size_t header = 0;
  // Each search starts just past the previous "+CMGL:", six characters long, so after 129 rounds
  // header is the offset right behind the 129th header.
  for (int i = 0; i < 129; ++i)
    header = wire.find("+CMGL:", header) + 6;
  EXPECT_EQ(source.taken(), header);
}

// The middle entry's text holds G, which is no hexadecimal digit; the bad entry takes no slot, so
// "second" lands at index 1 and good ends at 2.
TEST(SmsListing, ABadEntryLeavesItsSlotToTheNextOne) {
  const std::string wire = Entry(kHeaderA, "first") + "\r\n+CMGL:" + std::string(kHeaderA) +
                           "\r\n41G1\r\n" + Entry(kHeaderA, "second") + std::string(kStorage);
  MessageTable table;
  TextListingSource source(wire);
  EXPECT_EQ(ReadMessageList(source, ThreeHoursEast, table), ListingEnd::kUndecodable);
  ASSERT_EQ(table.good, 2u);
  EXPECT_EQ(table.bad, 1u);
  EXPECT_EQ(table.entries[1].Text(), "second");
}

// With a converter that yields no local time the otherwise good entry is counted bad and nothing
// is stored.
TEST(SmsListing, ATimeWithoutLocalConversionIsBad) {
  const std::string wire = Entry(kHeaderA, "Hello") + std::string(kStorage);
  MessageTable table;
  TextListingSource source(wire);
  EXPECT_EQ(ReadMessageList(source, NoLocalTime, table), ListingEnd::kUndecodable);
  EXPECT_EQ(table.good, 0u);
  EXPECT_EQ(table.bad, 1u);
}

// ParseMessageEntry starts right after "+CMGL:" and hands back in last the byte that ended its
// reading, which the listing uses as the start of its next search; on kDeadline last is not
// checked.
TEST(SmsListing, ParseMessageEntryHandsBackTheCharacterThatEndedIt) {
  struct Row {
    const char* wire;  // what follows "+CMGL:"
    EntryOutcome outcome;
    std::uint8_t last;
  };
  const std::string good = std::string(kHeaderA) + "\r\n4142\r\n";
  // The status field reads REC READ, so the header is refused; the CR ending that line is the byte
  // handed back.
  const std::string bad_header = " 1,\"REC READ\"\r\n4142\r\n";
  const std::string bad_pair = std::string(kHeaderA) + "\r\n41G2\r\n";
  const std::string bad_end = std::string(kHeaderA) + "\r\n4142+";
  // A CR after the header followed by X instead of LF; X is the byte handed back.
  const std::string no_lf = std::string(kHeaderA) + "\rX";
  const Row rows[] = {
      {good.c_str(), EntryOutcome::kStored, '\r'},
      {bad_header.c_str(), EntryOutcome::kUndecodable, '\r'},
      {bad_pair.c_str(), EntryOutcome::kUndecodable, 'G'},
      {bad_end.c_str(), EntryOutcome::kUndecodable, '+'},
      {no_lf.c_str(), EntryOutcome::kUndecodable, 'X'},
      {" 1,\"REC UNREAD\"", EntryOutcome::kDeadline, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire);
    SmsMessage entry;
    // A marker length: a failed entry must leave it at 3, while a stored one replaces it with the
    // decoded length.
    entry.text_length = 3;
    std::uint8_t last = 0;
    TextListingSource source(row.wire);
    EXPECT_EQ(ParseMessageEntry(source, ThreeHoursEast, entry, last), row.outcome);
    if (row.outcome != EntryOutcome::kDeadline) {
      EXPECT_EQ(last, row.last);
    }
    if (row.outcome == EntryOutcome::kStored) {
      EXPECT_EQ(entry.Text(), "AB");
    } else {
      EXPECT_EQ(entry.text_length, 3u) << "a failed entry leaves the slot as it was";
    }
  }
}

}  // namespace
}  // namespace dialvane
