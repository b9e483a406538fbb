// The program file reader: a table of program files, good and bad in one way each, read
// from memory; read errors and sources that stall; other devices' real HEX files, each
// refused with the right text and read exactly as far as it got; and files on disk.
#include "dialvane/loader/program_reader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialvane/loader/station_loaders.h"
#include "support/program_files.h"

namespace dialvane {
namespace {

using testing_support::IntelHexRecord;
using testing_support::IntelHexText;
using testing_support::ProgramImageBytes;
using Bytes = std::vector<std::uint8_t>;

// The refusal texts the reader returns, compared whole with its result; an accepted file gives the
// empty string instead, so every case below names one of these or "".
const std::string kExpectedColon = "< file contents error: expected colon not found >";
const std::string kUnexpectedColon = "< file contents error: unexpected colon found >";
const std::string kIllegalCharacter = "< file contents error: illegal character found >";
const std::string kUnexpectedEnd = "< file contents error: unexpected end of file found >";
const std::string kBadRecordType = "< file contents error: bad record type found >";
const std::string kDoubleFilling = "< file contents error: double filling detected >";
const std::string kBadRecordSum = "< file contents error: bad record CRC found >";
const std::string kBadTermination = "< file contents error: bad termination record >";
const std::string kDataAfterTermination =
    "< file contents error: data after termination record found >";
const std::string kIllegalLastAddress = "< file contents error: illegal program last address >";
const std::string kIllegalFirstAddress = "< file contents error: illegal program first address >";
const std::string kNoLoader = "< file contents error: no proper loader found inside file >";
const std::string kReadingError = "< file reading error >";

// Loader index the generated images carry; it is passed to ProgramImageBytes and expected back in
// image.loader_index for accepted files.
constexpr std::size_t kLoader = 2;
const std::string kTermination = ":00000001FF\r\n";

// Both the refusal and the image are kept, because several tests look at the image after a refused
// read, too.
struct ReadResult {
  std::string refusal;
  std::unique_ptr<ProgramImage> image;
};

// Each call reads into a freshly made image from a source over the text in memory; ReadProgram's
// result is copied into a std::string so it can be compared with the texts above.
ReadResult ReadText(std::string_view text) {
  ReadResult result{"", std::make_unique<ProgramImage>()};
  MemoryProgramSource source(text);
  result.refusal = std::string(ReadProgram(source, *result.image));
  return result;
}

// IntelHexRecord gives one record without a line end; CR LF is added so the record can be spliced
// between others.
std::string Record(std::uint16_t address, std::uint8_t type, const Bytes& data) {
  return IntelHexRecord(address, type, data) + "\r\n";
}

// The text without its termination record, so that records can follow.
std::string Body(const std::string& text) {
  // The last termination record is cut off; with none in the text, rfind gives npos and substr
  // keeps the whole text.
  const std::size_t at = text.rfind(kTermination);
  return text.substr(0, at);
}

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A missing target is reported as a test failure, so a table entry whose edit did not apply
  // cannot pass unnoticed.
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  return text.replace(at, from.size(), to);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not matched again. For example, "\r\n" to "\r\r\n" at p resumes at p + 3, past the new "\r\n"
  // at p + 1.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F; only letters change, so
  // colons and line ends stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Every record torn apart: a line end after every third character of a line, blanks
// and tabs after every fifth, so that the two digits of many bytes stand on two lines.
std::string Torn(const std::string& text) {
  std::string torn;
  // Counts characters of the original line, not of the output, so the inserted breaks do not shift
  // later ones.
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      torn += c;
      // Reset at both CR and LF; the second reset of a CR LF pair changes nothing.
      column = 0;
      continue;
    }
    torn += c;
    ++column;
    // For ":10120000…", the breaks fall after ":10" and then after "120", splitting the address
    // byte "00" across two lines; ":10\r\n12 \t 0\r\n0…" results. At column 15, both the break and
    // the blanks are added, in that order.
    if (column % 3 == 0) torn += "\r\n";
    if (column % 5 == 0) torn += " \t ";
  }
  return torn;
}

// The records in reverse order, termination last.
std::string Reversed(const std::string& text) {
  std::vector<std::string> lines;
  // The termination record is taken off first and appended again at the end, so only the data
  // records change order.
  const std::string body = Body(text);
  for (std::size_t at = 0; at < body.size();) {
    // Each line keeps its own CR LF, so joining the lines in reverse gives well-formed records
    // again.
    const std::size_t end = body.find("\r\n", at) + 2;
    lines.push_back(body.substr(at, end - at));
    at = end;
  }
  std::string reversed;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    reversed += *line;
  return reversed + kTermination;
}

// The 8-bit sum of the image from `first` to its end, wrapping modulo 256. For instance, bytes
// 0xFF and 0x02 sum to 0x101 and give 0x01.
std::uint8_t SumFrom(const Bytes& image, std::uint32_t first) {
  unsigned sum = 0;
  for (std::uint32_t address = first; address < image.size(); ++address)
    sum += image[address];
  return static_cast<std::uint8_t>(sum);
}

struct Case {
  std::string name;
  std::string text;
  std::string refusal;  // empty: accepted
  // For an accepted file: the image a load must send from `first`.
  std::shared_ptr<const Bytes> program;
  // The address an accepted load is expected to start from, which may lie below the lowest address
  // the file fills.
  std::uint32_t first = 0;
  // The loader index an accepted read must report; it is left 0 for refused cases, where it is not
  // checked.
  std::size_t loader = kLoader;
};

Case Accepted(std::string name, std::string text, std::shared_ptr<const Bytes> program,
              std::uint32_t first, std::size_t loader = kLoader) {
  return {std::move(name), std::move(text), "", std::move(program), first, loader};
}

Case Refused(std::string name, std::string text, std::string refusal) {
  // No program, because image contents are compared only when both the case and the read accept.
  return {std::move(name), std::move(text), std::move(refusal), nullptr, 0, 0};
}

std::vector<Case> Cases() {
  // The generated image spans the whole address space, since it is indexed up to 0xFFFF below;
  // `good` writes it out from 0x1200.
  const auto program = std::make_shared<const Bytes>(ProgramImageBytes(0x1200, kLoader, 5));
  const std::string good = IntelHexText(*program, 0x1200);
  const auto from_1234 = std::make_shared<const Bytes>(ProgramImageBytes(0x1234, kLoader, 6));
  const auto from_efff = std::make_shared<const Bytes>(ProgramImageBytes(0xEFFF, kLoader, 7));
  // From 0xEE00 to the loader at 0xF000 is 0x200 bytes, the one 512-byte block named in the table.
  const auto last_loader = std::make_shared<const Bytes>(ProgramImageBytes(0xEE00, 6, 8));
  Bytes changed_loader = *program;
  // Flips the low bit of one byte at 0xF800, which the table describes as part of the loader.
  changed_loader[0xF800] ^= 0x01;

  // The first data line of `good`, and the same text with its check byte one too high.
  const std::string first_record = good.substr(0, good.find("\r\n"));
  std::string bad_sum_record = first_record;
  bad_sum_record.back() = bad_sum_record.back() == 'F' ? '0' : bad_sum_record.back() + 1;
  std::string bad_data_record = first_record;
  // Index 9 is the first data digit: a colon, 2 count digits, 4 address digits and 2 type digits
  // come before it. Toggling it between '0' and '1', or setting it to '0', leaves the check byte
  // stale.
  bad_data_record[9] = bad_data_record[9] == '0' ? '1' : '0';

  // The top 16 bytes as a record that runs 16 bytes past the address space.
  Bytes past_end(program->begin() + 0xFFF0, program->end());
  // Pads the 16 real top bytes to 32 with 0x5A, so the record covers 0xFFF0 to 0x1000F.
  past_end.resize(32, 0x5A);
  // Records up to 0xFFEF with no termination, so the 32-byte record and a termination record can
  // follow.
  const std::string up_to_fff0 = Body(IntelHexText(*program, 0x1200, 0xFFEF));

  // The load start is the lowest address rounded down to 512: 0x1234 gives 0x1200, and 0xEFFF
  // gives 0xEE00. 0x11FF would start at 0x1000 and is refused. Line ends are context-dependent. A
  // lone CR between records fails as a missing colon, but after the termination record it counts
  // as data after it. A count of 1 in the termination record makes FE its data byte, so the
  // record's check byte is what follows it.
  return {
      // Accepted files.
      Accepted("a program from 0x1200, upper case, CR LF", good, program, 0x1200),
      Accepted("lowest address 0x1234 loads from 0x1200, the 0xFF below it summed",
               IntelHexText(*from_1234, 0x1234), from_1234, 0x1200),
      Accepted("lowest address 0xEFFF loads from 0xEE00", IntelHexText(*from_efff, 0xEFFF),
               from_efff, 0xEE00),
      Accepted("the last loader, after a program of one 512-byte block",
               IntelHexText(*last_loader, 0xEE00), last_loader, 0xEE00, 6),
      Accepted("lower-case digits", Lower(good), program, 0x1200),
      Accepted("records torn across lines, blanks and tabs between digits", Torn(good), program,
               0x1200),
      Accepted("LF line ends alone", ReplaceAll(good, "\r\n", "\n"), program, 0x1200),
      Accepted("blank lines between records, a trailing line of blanks",
               ReplaceAll(good, "\r\n", "\r\n \t\r\n\n") + "   \t\r\n", program, 0x1200),
      Accepted("records in any order", Reversed(good), program, 0x1200),
      Accepted("records of 255 bytes", IntelHexText(*program, 0x1200, 0xFFFF, 255), program,
               0x1200),
      Accepted("a Ctrl-Z ends the file, whatever follows it", good + "\x1A" + "junk\r:00000001FF",
               program, 0x1200),

      // Program ranges a load cannot send.
      Refused("lowest address 0x11FF", IntelHexText(ProgramImageBytes(0x11FF, kLoader), 0x11FF),
              kIllegalFirstAddress),
      Refused("the loader alone, from 0xF000", IntelHexText(*program, 0xF000),
              kIllegalFirstAddress),
      Refused("ending at 0xFFFE", IntelHexText(*program, 0x1200, 0xFFFE), kIllegalLastAddress),
      Refused("nothing but the termination record", kTermination, kIllegalLastAddress),
      Refused("a record running 16 bytes past 0xFFFF, low addresses filled",
              up_to_fff0 + Record(0xFFF0, 0, past_end) + kTermination, kIllegalLastAddress),
      Refused("a 255-byte record at 0xFFFF",
              Body(IntelHexText(*program, 0x1200, 0xFFFE)) + Record(0xFFFF, 0, Bytes(255, 0xFF)) +
                  kTermination,
              kIllegalLastAddress),
      Refused("one byte of the loader differs from every built-in one",
              IntelHexText(changed_loader, 0x1200), kNoLoader),

      // Records.
      Refused("the same record twice, equal values",
              Body(good) + first_record + "\r\n" + kTermination, kDoubleFilling),
      Refused("one byte given again by a record of its own, equal value",
              Body(good) + Record(0x1210, 0, {(*program)[0x1210]}) + kTermination, kDoubleFilling),
      Refused("a bad check byte", ReplaceFirst(good, first_record, bad_sum_record), kBadRecordSum),
      Refused("a changed data digit", ReplaceFirst(good, first_record, bad_data_record),
              kBadRecordSum),
      Refused("a type 2 record first", Record(0, 2, {0x10, 0x00}) + good, kBadRecordType),
      Refused("a type 3 record before the termination record",
              Body(good) + Record(0, 3, {0x00, 0x00, 0x38, 0x00}) + kTermination, kBadRecordType),
      Refused("a type 4 record first", Record(0, 4, {0x00, 0x02}) + good, kBadRecordType),
      Refused("a type 5 record", Body(good) + Record(0, 5, {0x00, 0x40, 0x04, 0x00}) + kTermination,
              kBadRecordType),

      // The termination record.
      Refused("a second termination record", good + kTermination, kDataAfterTermination),
      Refused("a data record after the termination record", good + first_record + "\r\n",
              kDataAfterTermination),
      Refused("a termination record with an address", Body(good) + ":00000101FE\r\n",
              kBadTermination),
      Refused("a termination record with a count (its data taken as check byte)",
              Body(good) + ":01000001FE\r\n", kBadTermination),
      Refused("a termination record with another check byte", Body(good) + ":00000001FE\r\n",
              kBadTermination),
      Refused("no termination record", Body(good), kExpectedColon),
      Refused("an empty file", "", kExpectedColon),

      // Characters.
      Refused("a byte-order mark before the first record", "\xEF\xBB\xBF" + good, kExpectedColon),
      Refused("a lone CR between records", ReplaceFirst(good, "\r\n", "\r"), kExpectedColon),
      Refused("CR CR LF line ends", ReplaceAll(good, "\r\n", "\r\r\n"), kExpectedColon),
      Refused("a lone CR between the digits of a byte", ReplaceFirst(good, ":1012", ":10\r12"),
              kIllegalCharacter),
      Refused("a lone CR after the termination record", good + "\r", kDataAfterTermination),
      Refused("a colon where a digit is due",
              ReplaceFirst(good, first_record, first_record.substr(0, 20)), kUnexpectedColon),
      Refused("a G in the data", ReplaceFirst(good, ":101200", ":10120G"), kIllegalCharacter),
      Refused("a form feed between records", ReplaceFirst(good, "\r\n", "\r\n\f"), kExpectedColon),
      Refused("a form feed between digits", ReplaceFirst(good, ":1012", ":10\f12"),
              kIllegalCharacter),
      Refused("a Ctrl-Z inside a record",
              ReplaceFirst(good, ":1012",
                           ":10\x1A"
                           "12"),
              kUnexpectedEnd),
      Refused("a Ctrl-Z before the termination record", Body(good) + "\x1A" + kTermination,
              kExpectedColon),
      Refused("the file ending inside a record", good.substr(0, 30), kUnexpectedEnd),
  };
}

TEST(ProgramReader, ReadsOrRefusesEachFileOfTheTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ReadResult read = ReadText(c.text);
    EXPECT_EQ(read.refusal, c.refusal);
    // Image checks run only when both the case and the read accept; a mismatch in acceptance is
    // already reported by the line above.
    if (!c.refusal.empty() || !read.refusal.empty()) continue;
    const ProgramImage& image = *read.image;
    EXPECT_EQ(image.first_address, c.first);
    // An accepted image always runs to 0xFFFF; its length follows from the start, e.g. 0x10000 −
    // 0x1200 = 0xEE00 bytes.
    EXPECT_EQ(image.last_address, 0xFFFFu);
    EXPECT_EQ(image.length(), 0x10000u - c.first);
    EXPECT_EQ(image.loader_index, c.loader);
    // Compares the whole image, so the generated vector must hold 0xFF wherever the file gives
    // nothing.
    EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), c.program->begin()))
        << "the image holds what the file gives, 0xFF elsewhere";
    // The sum is taken from the load start, not from the lowest filled address.
    EXPECT_EQ(image.program_sum, SumFrom(*c.program, c.first));
    EXPECT_TRUE(std::all_of(image.filler.begin(), image.filler.end(),
                            [](std::uint8_t b) { return b == 0x05; }));
  }
}

// The sum covers the 0xFF bytes below the lowest address the file fills, back to the
// 512-byte boundary the load starts on.
TEST(ProgramReader, TheSumCoversTheErasedBytesBelowTheFirstRecord) {
  const Bytes program = ProgramImageBytes(0x1234, kLoader, 6);
  const ReadResult read = ReadText(IntelHexText(program, 0x1234));
  ASSERT_EQ(read.refusal, "");
  const std::uint8_t from_first_record = SumFrom(program, 0x1234);
  // The 0x34 bytes from 0x1200 to 0x1233 each add 0xFF. Since 0x34 × 0xFF = 0x33CC, adding them
  // changes the 8-bit sum by 0xCC.
  EXPECT_EQ(read.image->program_sum, static_cast<std::uint8_t>(from_first_record + 0x34 * 0xFF));
  // The erased bytes count in the sum but are not marked as filled; only what the file gives is.
  EXPECT_FALSE(read.image->filled[0x1233]);
  EXPECT_TRUE(read.image->filled[0x1234]);
}

TEST(ProgramReader, BytesPastTheAddressSpaceAreNotStoredButRaiseTheLastAddress) {
  Bytes program = ProgramImageBytes(0x1200, kLoader, 5);
  Bytes record(program.begin() + 0xFFF0, program.end());
  record.resize(32, 0x5A);
  const std::string text =
      Body(IntelHexText(program, 0x1200, 0xFFEF)) + Record(0xFFF0, 0, record) + kTermination;
  const ReadResult read = ReadText(text);
  EXPECT_EQ(read.refusal, kIllegalLastAddress);
  // 0xFFF0 + 32 − 1 = 0x1000F: the last address follows the record's full length, beyond the
  // address space.
  EXPECT_EQ(read.image->last_address, 0x1000Fu);
  EXPECT_TRUE(
      std::equal(program.begin() + 0xFFF0, program.end(), read.image->bytes.begin() + 0xFFF0));
  // The 16 bytes past 0xFFFF must not wrap round to addresses 0 to 0xF.
  for (std::uint32_t address = 0; address < 0x10; ++address) {
    EXPECT_FALSE(read.image->filled[address]) << address;
    EXPECT_EQ(read.image->bytes[address], 0xFF) << address;
  }
}

// Each read starts from an erased image, whatever the last one left.
TEST(ProgramReader, ARefusedReadLeavesNothingForTheNextOne) {
  const Bytes program = ProgramImageBytes(0x1200, kLoader, 5);
  const std::string good = IntelHexText(program, 0x1200);
  auto image = std::make_unique<ProgramImage>();
  const std::string twice_terminated = good + kTermination;
  MemoryProgramSource first_source(twice_terminated);
  // This read is refused only after every data record, so the image is full of `good` when the
  // next read begins.
  ASSERT_EQ(ReadProgram(first_source, *image), kDataAfterTermination);
  const std::string low = Record(0x0100, 0, {0x11, 0x22}) + kTermination;
  MemoryProgramSource second_source(low);
  ASSERT_EQ(ReadProgram(second_source, *image), kIllegalLastAddress);
  // First and last addresses are kept for refused reads as well.
  EXPECT_EQ(image->first_address, 0x0100u);
  EXPECT_EQ(image->last_address, 0x0101u);
  // Exactly the two new bytes are filled, so nothing of the first read's data survives.
  EXPECT_EQ(std::count(image->filled.begin(), image->filled.end(), true), 2);
  // 0x2000 was filled by the first read and is erased again.
  EXPECT_EQ(image->bytes[0x2000], 0xFF);

  MemoryProgramSource third_source(good);
  ASSERT_EQ(ReadProgram(third_source, *image), "");
  // After an accepted read, the second read's bytes at 0x0100 are gone too.
  EXPECT_FALSE(image->filled[0x0100]);
  EXPECT_EQ(image->bytes[0x0100], 0xFF);
  EXPECT_EQ(image->program_sum, SumFrom(program, 0x1200));
}

// A source that gives the bytes of a text, then `last` for ever.
class ScriptedSource final : public ProgramSource {
 public:
  ScriptedSource(std::string text, Outcome last) : text_(std::move(text)), last_(last) {}
  Read Next() override {
    // Bytes of the text are handed out one per call, in order.
    if (at_ < text_.size()) return {Outcome::kByte, static_cast<std::uint8_t>(text_[at_++])};
    // Once the text is used up, every further call gives the same outcome; the byte value is left
    // default.
    return {last_};
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
  Outcome last_;
};

TEST(ProgramReader, AReadErrorAnywhereIsTheReadingErrorText) {
  const std::string good = IntelHexText(ProgramImageBytes(0x1200, kLoader), 0x1200);
  // Errors are placed before any byte, after the colon, inside the first record, at its line end,
  // inside the termination record, and after the whole file. The last shows the reader goes on
  // reading past the termination record, and an error there still wins.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, good.find("\r\n"),
                                good.size() - 3, good.size()}) {
    SCOPED_TRACE(cut);
    ScriptedSource source(good.substr(0, cut), ProgramSource::Outcome::kReadError);
    auto image = std::make_unique<ProgramImage>();
    EXPECT_EQ(ReadProgram(source, *image), kReadingError);
  }
}

TEST(ProgramReader, ASourceThatGivesNothingWithoutEndOrErrorIsFatal) {
  const std::string good = IntelHexText(ProgramImageBytes(0x1200, kLoader), 0x1200);
  auto image = std::make_unique<ProgramImage>();
  // A source that reports no byte, end or error makes the reader end the process with code 1. The
  // anchored pattern requires that stderr holds exactly the one message line.
  EXPECT_EXIT(
      {
        ScriptedSource source(good.substr(0, 40), ProgramSource::Outcome::kNothing);
        ReadProgram(source, *image);
      },
      testing::ExitedWithCode(1), "^GetCharFromFileToLoad\\(\\) failure\n$");
  // An empty text with the same source gives the same message as a stall inside a record.
  EXPECT_EXIT(
      {
        ScriptedSource source("", ProgramSource::Outcome::kNothing);
        ReadProgram(source, *image);
      },
      testing::ExitedWithCode(1), "^GetCharFromFileToLoad\\(\\) failure\n$");
  // A stall after the termination record and a trailing blank line gives a different message.
  EXPECT_EXIT(
      {
        ScriptedSource source(good + " \r\n", ProgramSource::Outcome::kNothing);
        ReadProgram(source, *image);
      },
      testing::ExitedWithCode(1), "^CheckThatFileEmpty\\(\\) failure\n$");
}

// Other devices' firmware: none carries a station loader of ours. Files with records
// of types 2 to 5 are refused at the first of them; files of data and termination
// records alone are read to the end and refused for their range, and the image then
// holds their data exactly (facts computed apart from the reader).
struct RealFile {
  const char* name;
  std::string refusal;
  // Zero means the file is refused at a record type, and only its refusal text is checked.
  std::size_t data_bytes = 0;
  std::uint32_t lowest = 0;
  std::uint32_t highest = 0;
  const char* sha256_of_range = "";  // the image from lowest to highest address
};

// Hashes with OpenSSL's one-shot EVP_Digest and returns the digest as lower-case hex, two digits
// per byte.
std::string Sha256(const std::uint8_t* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits and the terminating NUL fit the three bytes snprintf may write.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

TEST(ProgramReader, RealFilesOfOtherDevicesAreRefusedWithTheRightText) {
  const RealFile files[] = {
      {"ATmegaBOOT_168_bt__lf_type03.hex", kBadRecordType},
      {"bincopy_empty_main__lf_type04_type05.hex", kBadRecordType},
      {"bincopy_in_16bits_word_padding__lf_type04.hex", kBadRecordType},
      {"bincopy_issue_4_in__lf_type04.hex", kBadRecordType},
      {"optiboot_atmega1280__crlf_type02_type03.hex", kBadRecordType},
      {"optiboot_atmega328__crlf_type03.hex", kBadRecordType},
      {"stk500boot_v2_mega2560__crlf_type02_type03.hex", kBadRecordType},
      {"Arduino-usbserial-uno__crlf_only00_01.hex", kIllegalLastAddress, 4058, 0x0000, 0x0FD9,
       "2c6f8df68f8e5b3f5f357490f4ccfb9e3e4b1ab049f323963e16b769852b6cbe"},
      {"Genuino-usbserial-Uno-R3__lf_only00_01.hex", kIllegalLastAddress, 3928, 0x0000, 0x0F57,
       "ce9d3f47c4e0ef3e2ea30b170f61cfaca8336698e36ef8e4fd27174df67eb127"},
      {"DERIVED_lowercase_Genuino-usbserial-Uno-R3__lf_only00_01.hex", kIllegalLastAddress, 3928,
       0x0000, 0x0F57, "ce9d3f47c4e0ef3e2ea30b170f61cfaca8336698e36ef8e4fd27174df67eb127"},
      {"DERIVED_lowercase_crlf_Genuino-usbserial-Uno-R3__only00_01.hex", kIllegalLastAddress, 3928,
       0x0000, 0x0F57, "ce9d3f47c4e0ef3e2ea30b170f61cfaca8336698e36ef8e4fd27174df67eb127"},
      {"bincopy_in__lf_only00_01.hex", kIllegalLastAddress, 64, 0x0100, 0x013F,
       "b73c2747fb2065077879c0b575843ae90e43b3b59cb6a3030525ba83345c5282"},
      {"bincopy_in_blank_lines__lf_blank_lines.hex", kIllegalLastAddress, 64, 0x0100, 0x013F,
       "b73c2747fb2065077879c0b575843ae90e43b3b59cb6a3030525ba83345c5282"},
      {"optiboot_hex-with-FFs__crlf_only00_01.hex", kIllegalLastAddress, 2738, 0x0000, 0x0AC9,
       "2e2cb7034ba177da6eb00793a398f48fb84ab4bf21d66bdf533005e581faf1a0"},
  };
  // Adjacent string literals join, so the macro must expand to a string literal for this path to
  // form.
  const std::filesystem::path folder = DV_SOURCE_DIR "/tests/dialvane/loader/data/ihex";
  for (const RealFile& file : files) {
    SCOPED_TRACE(file.name);
    auto image = std::make_unique<ProgramImage>();
    EXPECT_EQ(ReadProgramFile((folder / file.name).string(), *image), file.refusal);
    if (file.data_bytes == 0) continue;
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(image->filled.begin(), image->filled.end(), true)),
        file.data_bytes);
    EXPECT_EQ(image->first_address, file.lowest);
    EXPECT_EQ(image->last_address, file.highest);
    // Both ends of the range hold file data, so the range is bounded by filled bytes.
    EXPECT_TRUE(image->filled[file.lowest]);
    EXPECT_TRUE(image->filled[file.highest]);
    // The hashed length is inclusive: 0x013F − 0x0100 + 1 = 64, equal to that file's data count,
    // so its data is contiguous.
    EXPECT_EQ(Sha256(image->bytes.data() + file.lowest, file.highest - file.lowest + 1),
              file.sha256_of_range);
    // Every address the file left unfilled must still hold 0xFF; the loop stops at the first
    // failure to report it once.
    for (std::uint32_t address = 0; address < kProgramSpaceSize; ++address) {
      if (!image->filled[address] && image->bytes[address] != 0xFF) {
        ADD_FAILURE() << "unfilled address " << address << " is not 0xFF";
        break;
      }
    }
  }
}

class ProgramFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "program-reader-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which needs the writable buffer; a failure stops the
    // test before it runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The locked file gets its permissions back before the folder is removed. The error_code forms
    // put failures, such as a missing locked.hex, into `ignored` instead of throwing.
    std::filesystem::permissions(folder_ / "locked.hex", std::filesystem::perms::owner_all,
                                 ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    // Binary mode stores CR and LF exactly as given. The temporary stream is closed at the end of
    // the statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path folder_;
  // One image is reused across the reads of a test.
  std::unique_ptr<ProgramImage> image_ = std::make_unique<ProgramImage>();
};

TEST_F(ProgramFileTest, AFileIsReadAsItIsStoredWithTextModeDoneByTheReader) {
  // 0x4000 lies on a 512-byte boundary, so the load starts exactly there; loader index 5 is
  // expected back.
  const Bytes program = ProgramImageBytes(0x4000, 5, 3);
  const std::string good = IntelHexText(program, 0x4000);
  // The text after the Ctrl-Z, including a lone CR, is ignored.
  EXPECT_EQ(ReadProgramFile(Write("good.hex", good + "\x1A" + "\x1A\r rest"), *image_), "");
  EXPECT_EQ(image_->first_address, 0x4000u);
  EXPECT_EQ(image_->loader_index, 5u);
  EXPECT_EQ(image_->program_sum, SumFrom(program, 0x4000));
  // The lone CR stays in the stored file and is refused, so opening the file does not translate
  // line ends.
  EXPECT_EQ(ReadProgramFile(Write("lone_cr.hex", ReplaceFirst(good, "\r\n", "\r")), *image_),
            kExpectedColon);
}

TEST_F(ProgramFileTest, AMissingFileAndOneThatCannotBeOpenedHaveTheirOwnTexts) {
  EXPECT_EQ(ReadProgramFile((folder_ / "absent.hex").string(), *image_), "< file not found >");
  // A missing directory along the path gives the same text as a missing file, as does an empty
  // path.
  EXPECT_EQ(ReadProgramFile((folder_ / "absent" / "x.hex").string(), *image_),
            "< file not found >");
  EXPECT_EQ(ReadProgramFile("", *image_), "< file not found >");
  // A path that exists but cannot be read as a file gives the opening-error text, not the
  // not-found one.
  EXPECT_EQ(ReadProgramFile(folder_.string(), *image_), "< file opening error >");
}

TEST_F(ProgramFileTest, AFileWithoutReadPermissionCannotBeOpened) {
  const std::string locked = Write("locked.hex", kTermination);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Some users open a file despite its permissions being removed; for them the test is skipped.
  if (std::FILE* file = std::fopen(locked.c_str(), "rb")) {
    std::fclose(file);
    GTEST_SKIP() << "this user opens files without permission";
  }
  EXPECT_EQ(ReadProgramFile(locked, *image_), "< file opening error >");
}

}  // namespace
}  // namespace dialvane
