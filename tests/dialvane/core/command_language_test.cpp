// Every form of the command language, its checks and its edge cases, as one table of
// command lines and what each must be recognised as. Every failing row is reported.
#include "dialvane/core/command_language.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/cp1251.h"

namespace dialvane {

// Shows a recognition in a failure message.
void PrintTo(const Recognition& r, std::ostream* os) {
  *os << DescribeRecognition(r);
}

namespace {

// Phone numbers are compared by value, so leading zeros after the "+" vanish: "+00079161234567"
// gives kPhone, while "+00001234567890" is only the ten-digit value 1234567890 and is
// unrecognised.
constexpr uint64_t kPhone = 79161234567;
constexpr uint64_t kCentre = 79168880000;
// The source matters only for Select Port, which is recognised from the operator alone; the same
// line from the monitor is unrecognised.
constexpr auto kMonitor = CommandSource::kMonitor;
constexpr auto kOperator = CommandSource::kOperator;

// The form numbers in this table run from 1 for the first History form to 16 for Select Port, and
// a recognised line carries its job with no rejection.
Recognition Job(int form, CommandJob job) {
  return {form, Rejection::kNone, std::move(job)};
}
// Form 0 with no job is what every line that matches no form must yield, whatever it resembles.
Recognition Unrecognised() {
  return {0, Rejection::kUnrecognised, std::monostate{}};
}
// A refusal keeps the number of the form that matched but carries no job, so a line that matched
// and then failed a later check (an SMS over 160 characters, a malformed call text) is told apart
// from one that matched nothing.
Recognition Refused(int form, Rejection why) {
  return {form, why, std::monostate{}};
}

// Attempts and tries default to 3, the values forms 1 to 4 expect when the line leaves them out or
// empty; only forms 5 and 6 set them, such as "(Pump) , 5 , 2" giving 5 and 2.
Recognition History(int form, uint64_t phone, std::optional<std::string> station,
                    uint32_t attempts = 3, uint32_t tries = 3) {
  return Job(form, GetHistoryJob{phone, std::move(station), attempts, tries});
}

// The text is the data text as written and the bytes are its decoding: characters outside brackets
// stay byte for byte, and inside brackets each pair of hex digits, separated by blanks or tabs,
// gives one byte, so "AB[0D 0a]" becomes 0x41 0x42 0x0D 0x0A.
Recognition Call(int form, uint32_t wait, std::string text, std::vector<uint8_t> bytes,
                 std::optional<std::string> station = std::nullopt) {
  return Job(form, CallToJob{kPhone, wait, std::move(text), std::move(bytes), std::move(station)});
}

// The whole recognition is compared with ==, so the form, the rejection and the job must all match
// for a row to pass.
struct Case {
  std::string text;
  CommandSource source;
  Recognition expected;
};

// Rows with Cyrillic text are written in UTF-8 here and converted, because the recognizer is given
// Windows-1251 bytes.
std::string Cp1251(const char* utf8) {
  return common::Utf8ToCp1251(utf8);
}

std::vector<Case> Cases() {
  // A text of exactly 160 characters is accepted, and one more character makes form 9 refuse the
  // line with kSmsTextTooLong instead of leaving it unrecognised.
  const std::string sms160(160, 'x');
  // The two trailing blanks check that a station name loses the blanks before it but keeps those
  // after it, as "(Pump 3 )" giving "Pump 3 " also shows.
  const std::string station_ru = Cp1251("Станция №5  ");
  // Defaults and conversions the rows rely on: an empty call wait gives 5000, an empty load count
  // gives 3, Select Port stores the port less one (COM3 gives 2, cOm256 gives 255), a station name
  // runs to the last ")" so "(a(b)" gives "a(b", and a zero byte ends the line so "Init Modem\0
  // and more" is still form 15.
  return {
      // History, all six forms, in their order.
      {"Get History from +79161234567 (Station 7)", kMonitor, History(1, kPhone, "Station 7")},
      {"Get History from +79161234567 (   " + station_ru + ")", kMonitor,
       History(1, kPhone, station_ru)},
      {" \t Get  \t History   from +79161234567(a(b)  \r\n", kMonitor, History(1, kPhone, "a(b")},
      {"Get History from +79161234567", kMonitor, History(2, kPhone, std::nullopt)},
      {"Get History from +79161234567 \t", kMonitor, History(2, kPhone, std::nullopt)},
      {"Get History from +79161234567 (Pump) , ,", kMonitor, History(3, kPhone, "Pump")},
      {"Get History from +79161234567(Pump),,", kMonitor, History(3, kPhone, "Pump")},
      {"Get History from +79161234567 , ,", kMonitor, History(4, kPhone, std::nullopt)},
      {"Get History from +79161234567,,  ", kMonitor, History(4, kPhone, std::nullopt)},
      {"Get History from +79161234567 (Pump) , 5 , 2", kMonitor, History(5, kPhone, "Pump", 5, 2)},
      {"Get History from +79161234567(Pump),99,0", kMonitor, History(5, kPhone, "Pump", 99, 0)},
      {"Get History from +79161234567 , 5 , 2", kMonitor, History(6, kPhone, std::nullopt, 5, 2)},
      {"Get History from +79161234567, 05,2 ", kMonitor, History(6, kPhone, std::nullopt, 5, 2)},
      // Phone numbers: 11 to 14 digits by value, digits right after the "+".
      {"Get History from +10000000000", kMonitor, History(2, 10000000000, std::nullopt)},
      {"Get History from +9999999999", kMonitor, Unrecognised()},
      {"Get History from +99999999999999", kMonitor, History(2, 99999999999999, std::nullopt)},
      {"Get History from +100000000000000", kMonitor, Unrecognised()},
      {"Get History from +00079161234567", kMonitor, History(2, kPhone, std::nullopt)},
      {"Get History from +00001234567890", kMonitor, Unrecognised()},
      {"Get History from + 79161234567", kMonitor, Unrecognised()},
      {"Get History from +-79161234567", kMonitor, Unrecognised()},
      {"Get History from ++79161234567", kMonitor, Unrecognised()},
      {"Get History from 79161234567", kMonitor, Unrecognised()},
      {"Get History from +7916123456x", kMonitor, Unrecognised()},
      // Keywords: a space right after each, case-sensitive.
      {"Get\tHistory from +79161234567", kMonitor, Unrecognised()},
      {"Get History\tfrom +79161234567", kMonitor, Unrecognised()},
      {"Get History from\t+79161234567", kMonitor, Unrecognised()},
      {"GetHistory from +79161234567", kMonitor, Unrecognised()},
      {"Get History from+79161234567", kMonitor, Unrecognised()},
      {"get History from +79161234567", kMonitor, Unrecognised()},
      {"Get history from +79161234567", kMonitor, Unrecognised()},
      // History fields and station names that fail every form.
      {"Get History from +79161234567 ()", kMonitor, Unrecognised()},
      {"Get History from +79161234567 (   )", kMonitor, Unrecognised()},
      {"Get History from +79161234567 (Pump", kMonitor, Unrecognised()},
      {"Get History from +79161234567 (Pump) x", kMonitor, Unrecognised()},
      {"Get History from +79161234567 ,", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , , 2", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , 5 ,", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , 100 , 2", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , 5 , 2 , 1", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , -5 , 2", kMonitor, Unrecognised()},
      {"Get History from +79161234567 , +5 , 2", kMonitor, Unrecognised()},
      {"Get History from +79161234567 x", kMonitor, Unrecognised()},
      // Loading.
      {"Load to +79161234567 , 5 , station.hex", kMonitor,
       Job(7, LoadToJob{kPhone, 5, "station.hex"})},
      {"Load to +79161234567,9,  dir/my file, v2.hex  ", kMonitor,
       Job(7, LoadToJob{kPhone, 9, "dir/my file, v2.hex  "})},
      {"Load to +79161234567 , , x.hex", kMonitor, Job(8, LoadToJob{kPhone, 3, "x.hex"})},
      {"Load to +79161234567 , 0 , x.hex", kMonitor, Unrecognised()},
      {"Load to +79161234567 , 12 , x.hex", kMonitor, Unrecognised()},
      {"Load to +79161234567 , ,   ", kMonitor, Unrecognised()},
      {"Load to +79161234567 , 5 ,", kMonitor, Unrecognised()},
      {"Load\tto +79161234567 , , x.hex", kMonitor, Unrecognised()},
      {"Load to\t+79161234567 , , x.hex", kMonitor, Unrecognised()},
      // SMS: commas stay in the text; 160 characters at most.
      {"Send to +79161234567 , +79168880000 , Hello, world, again ", kMonitor,
       Job(9, SendToJob{kPhone, kCentre, "Hello, world, again "})},
      {"Send to +79161234567,+79168880000," + Cp1251("Давление 3,2 МПа"), kMonitor,
       Job(9, SendToJob{kPhone, kCentre, Cp1251("Давление 3,2 МПа")})},
      {"Send to +79161234567 , +79168880000 , " + sms160, kMonitor,
       Job(9, SendToJob{kPhone, kCentre, sms160})},
      {"Send to +79161234567 , +79168880000 , " + sms160 + "y", kMonitor,
       Refused(9, Rejection::kSmsTextTooLong)},
      {"Send to +79161234567 , +7916888 , hi", kMonitor, Unrecognised()},
      {"Send to +79161234567 , 79168880000 , hi", kMonitor, Unrecognised()},
      {"Send to +79161234567 , +79168880000 ,", kMonitor, Unrecognised()},
      // Calls: wait time, default wait, station names, the data text decoded.
      {"Call to +79161234567 , 3000 , AB[0D 0a]", kMonitor,
       Call(10, 3000, "AB[0D 0a]", {0x41, 0x42, 0x0D, 0x0A})},
      {"Call to +79161234567 , 99999 , AT Z [\t00 ff ]x ", kMonitor,
       Call(10, 99999, "AT Z [\t00 ff ]x ", {'A', 'T', ' ', 'Z', ' ', 0x00, 0xFF, 'x', ' '})},
      {"Call to +79161234567 , 0 , []", kMonitor, Call(10, 0, "[]", {})},
      {"Call to +79161234567 , , [0D]", kMonitor, Call(11, 5000, "[0D]", {0x0D})},
      {"Call to +79161234567 (Pump 3 ) , 7000 , Q", kMonitor,
       Call(12, 7000, "Q", {'Q'}, "Pump 3 ")},
      {"Call to +79161234567(Pump),,Q,R", kMonitor, Call(13, 5000, "Q,R", {'Q', ',', 'R'}, "Pump")},
      {"Call to +79161234567 , 100000 , x", kMonitor, Unrecognised()},
      {"Call to +79161234567 , 5000", kMonitor, Unrecognised()},
      {"Call to +79161234567 , 5000 ,  ", kMonitor, Unrecognised()},
      {"Call to +79161234567 x , , Q", kMonitor, Unrecognised()},
      // Malformed data texts refuse the call under the form that matched.
      {"Call to +79161234567 , 3000 , AB]", kMonitor, Refused(10, Rejection::kMalformedCallText)},
      {"Call to +79161234567 , 3000 , AB[0D 0", kMonitor,
       Refused(10, Rejection::kMalformedCallText)},
      {"Call to +79161234567 , , AB[0D0]", kMonitor, Refused(11, Rejection::kMalformedCallText)},
      {"Call to +79161234567 , , [0G]", kMonitor, Refused(11, Rejection::kMalformedCallText)},
      {"Call to +79161234567 , , [0 D]", kMonitor, Refused(11, Rejection::kMalformedCallText)},
      {"Call to +79161234567 (Pump) , 1 , [[0D]", kMonitor,
       Refused(12, Rejection::kMalformedCallText)},
      {"Call to +79161234567 (Pump) , , [0D]]", kMonitor,
       Refused(13, Rejection::kMalformedCallText)},
      // The inbox and the modem.
      {"Get messages", kMonitor, Job(14, GetMessagesJob{})},
      {"  Get   messages \t ", kMonitor, Job(14, GetMessagesJob{})},
      {"Get message", kMonitor, Unrecognised()},
      {"Get messagesx", kMonitor, Unrecognised()},
      {"Get messages now", kMonitor, Unrecognised()},
      {"Get Messages", kMonitor, Unrecognised()},
      {"Get\tmessages", kMonitor, Unrecognised()},
      {"Init Modem", kMonitor, Job(15, InitModemJob{})},
      {"Init    Modem  ", kOperator, Job(15, InitModemJob{})},
      {"init Modem", kMonitor, Unrecognised()},
      {"Init modem", kMonitor, Unrecognised()},
      {"Init Modems", kMonitor, Unrecognised()},
      {"Init Mode", kMonitor, Unrecognised()},
      {std::string("Init Modem\0 and more", 20), kMonitor, Job(15, InitModemJob{})},
      {"", kMonitor, Unrecognised()},
      {"   ", kOperator, Unrecognised()},
      // Select Port: the operator only; any case in COM; 1 to 256.
      {"Select Port COM3:", kOperator, Job(16, SelectPortJob{2})},
      {"Select Port COM3:", kMonitor, Unrecognised()},
      {" Select  Port  cOm256 :  ", kOperator, Job(16, SelectPortJob{255})},
      {"Select Port com1:", kOperator, Job(16, SelectPortJob{0})},
      {"Select Port COM003:", kOperator, Job(16, SelectPortJob{2})},
      {"Select Port COM0:", kOperator, Unrecognised()},
      {"Select Port COM257:", kOperator, Unrecognised()},
      {"Select Port COM1000:", kOperator, Unrecognised()},
      {"Select Port COM 3:", kOperator, Unrecognised()},
      {"Select Port COM3", kOperator, Unrecognised()},
      {"Select Port COM3: x", kOperator, Unrecognised()},
      {"Select Port LPT3:", kOperator, Unrecognised()},
      {"Select Port\tCOM3:", kOperator, Unrecognised()},
      {"Select port COM3:", kOperator, Unrecognised()},
  };
}

// Each row uses EXPECT_EQ, not ASSERT_EQ, so the loop goes on past a failing row and the run
// reports all of them together.
TEST(CommandLanguage, RecognisesExactlyTheLinesOfEachForm) {
  for (const Case& c : Cases()) {
    // The trace names the source as well as the line, because the same line can be right for the
    // operator and wrong for the monitor.
    SCOPED_TRACE(::testing::Message()
                 << "line \"" << c.text << "\" from "
                 << (c.source == CommandSource::kMonitor ? "monitor" : "operator"));
    // On a mismatch, PrintTo above lets the message show both recognitions through
    // DescribeRecognition rather than as raw bytes.
    EXPECT_EQ(RecogniseCommand(c.text, c.source), c.expected);
  }
}

}  // namespace
}  // namespace dialvane
