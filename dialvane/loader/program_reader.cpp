/*
 * Parses an Intel HEX program file into a ProgramImage and answers the refusal text, or an empty
 * text when the image is ready. FileProgramSource yields raw bytes, and TextCharacters folds line
 * ends, stops at Ctrl-Z and skips blanks. Reader then takes records one at a time, filling the
 * image's bytes and its filled map. It finally checks the program as a whole (last address,
 * aligned first address, station loader) and computes the program sum and the filler. Each run
 * resets the image first, and the first refusal stops reading and is returned as it is.
 */
#include "dialvane/loader/program_reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/fatal.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {
namespace {

// Refusals are returned as views of these constants, so ReadProgram's answer stays valid after the
// Reader is gone.
constexpr std::string_view kReadingError = "< file reading error >";
constexpr std::string_view kExpectedColon = "< file contents error: expected colon not found >";
constexpr std::string_view kUnexpectedColon = "< file contents error: unexpected colon found >";
constexpr std::string_view kIllegalCharacter = "< file contents error: illegal character found >";
constexpr std::string_view kUnexpectedEnd = "< file contents error: unexpected end of file found >";
constexpr std::string_view kBadRecordType = "< file contents error: bad record type found >";
constexpr std::string_view kDoubleFilling = "< file contents error: double filling detected >";
constexpr std::string_view kBadRecordSum = "< file contents error: bad record CRC found >";
constexpr std::string_view kBadTermination = "< file contents error: bad termination record >";
constexpr std::string_view kDataAfterTermination =
    "< file contents error: data after termination record found >";
constexpr std::string_view kIllegalLastAddress =
    "< file contents error: illegal program last address >";
constexpr std::string_view kIllegalFirstAddress =
    "< file contents error: illegal program first address >";
constexpr std::string_view kNoLoader =
    "< file contents error: no proper loader found inside file >";

constexpr std::uint8_t kRecordMark = ':';
constexpr std::uint8_t kEndOfText = 0x1A;  // Ctrl-Z: text mode's end of the file
constexpr std::uint8_t kDataRecord = 0;
constexpr std::uint8_t kTerminationRecord = 1;
constexpr std::uint8_t kTerminationCheckByte = 0xFF;
constexpr std::uint32_t kHighestAddress = kProgramSpaceSize - 1;

using Outcome = ProgramSource::Outcome;
using Read = ProgramSource::Read;

// Carriage returns are not skipped here: TextCharacters turns a CR LF pair into its LF, and a lone
// CR is refused wherever it appears.
bool IsSkipped(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n';
}

std::optional<unsigned> HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The file's characters as text mode gives them: a CR LF pair is one line end and a
// Ctrl-Z ends the file. A carriage return without its line feed stays a character of
// its own, which no place of a record accepts.
class TextCharacters {
 public:
  explicit TextCharacters(ProgramSource& source) : source_(source) {}

  // The next character that is not a blank, a tab or a line end.
  Read NextSignificant() {
    for (;;) {
      const Read read = Next();
      if (read.outcome != Outcome::kByte || !IsSkipped(read.byte)) return read;
    }
  }

 private:
  Read Next() {
    // Once a Ctrl-Z or the end has been seen, nothing more is read from the source, so bytes after
    // a Ctrl-Z never reach CheckNothingFollows.
    if (ended_) return {};
    const Read read = Raw();
    if (read.outcome == Outcome::kEnd ||
        (read.outcome == Outcome::kByte && read.byte == kEndOfText)) {
      ended_ = true;
      return {};
    }
    if (read.outcome != Outcome::kByte || read.byte != '\r') return read;
    const Read after = Raw();
    if (after.outcome == Outcome::kByte && after.byte == '\n') return after;
    // For "\r:", the CR is returned now and the colon on the next call.
    pending_ = after;
    return read;
  }

  Read Raw() {
    if (!pending_) return source_.Next();
    const Read read = *pending_;
    pending_.reset();
    return read;
  }

  ProgramSource& source_;
  std::optional<Read> pending_;  // the character after a lone carriage return
  bool ended_ = false;
};

class Reader {
 public:
  Reader(ProgramSource& source, ProgramImage& image) : characters_(source), image_(image) {}

  std::string_view Run() {
    Reset();
    if (const auto refusal = ReadRecords(); !refusal.empty()) return refusal;
    if (const auto refusal = CheckNothingFollows(); !refusal.empty()) return refusal;
    return Complete();
  }

 private:
  void Reset() {
    image_.bytes.fill(0xFF);
    image_.filled.fill(false);
    // Starts high so the min in Fill can lower it. A file with no data leaves last_address at 0,
    // which Complete refuses.
    image_.first_address = kHighestAddress;
    image_.last_address = 0;
    image_.loader_index = 0;
    image_.program_sum = 0;
  }

  // Records up to and including the termination record.
  std::string_view ReadRecords() {
    for (;;) {
      // A record's bytes, from the count through the check byte, must sum to 0 modulo 256. For
      // :0100000041BE, 01+00+00+00+41+BE = 0x100.
      record_sum_ = 0;
      const Read mark = characters_.NextSignificant();
      if (mark.outcome == Outcome::kReadError) return kReadingError;
      if (mark.outcome == Outcome::kNothing) common::Fatal("GetCharFromFileToLoad() failure");
      // The end of the file before a termination record is also reported as a missing colon.
      if (mark.outcome == Outcome::kEnd || mark.byte != kRecordMark) return kExpectedColon;

      std::uint8_t header[4];  // count, address high, address low, type
      for (std::uint8_t& byte : header) {
        if (const auto refusal = ReadByte(byte); !refusal.empty()) return refusal;
      }
      const std::uint8_t count = header[0];
      // The high byte comes first: 12 and 34 give 0x1234.
      const std::uint32_t address = (std::uint32_t{header[1]} << 8) | header[2];
      const std::uint8_t type = header[3];
      // Termination records skip the record-sum test, and ReadTerminationCheckByte accepts only
      // their exact form.
      if (type == kTerminationRecord) return ReadTerminationCheckByte(count, address);
      if (type != kDataRecord) return kBadRecordType;

      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t data = 0;
        if (const auto refusal = ReadByte(data); !refusal.empty()) return refusal;
        // address + i can pass 0xFFFF, since a record at 0xFFF0 may carry up to 255 bytes.
        if (const auto refusal = Fill(address + i, data); !refusal.empty()) return refusal;
      }
      std::uint8_t check = 0;
      if (const auto refusal = ReadByte(check); !refusal.empty()) return refusal;
      // Tested after the check byte, which ReadByte has already added to the sum.
      if (record_sum_ != 0) return kBadRecordSum;
    }
  }

  // Only the one form ":00000001FF" ends a program file.
  std::string_view ReadTerminationCheckByte(std::uint8_t count, std::uint32_t address) {
    std::uint8_t check = 0;
    if (const auto refusal = ReadByte(check); !refusal.empty()) return refusal;
    if (count != 0 || address != 0 || check != kTerminationCheckByte) return kBadTermination;
    return {};
  }

  std::string_view Fill(std::uint32_t address, std::uint8_t data) {
    // Past the address space nothing is stored, but the program's end moves out of
    // the range a load accepts.
    if (address > kHighestAddress) {
      // For a record of 0x20 bytes at 0xFFF0, this reaches 0x1000F, so Complete refuses the last
      // address.
      image_.last_address = std::max(image_.last_address, address);
      return {};
    }
    // Refused even when the second value equals the first.
    if (image_.filled[address]) return kDoubleFilling;
    image_.filled[address] = true;
    image_.bytes[address] = data;
    image_.first_address = std::min(image_.first_address, address);
    image_.last_address = std::max(image_.last_address, address);
    return {};
  }

  // Two hexadecimal digits, added to the record's sum.
  std::string_view ReadByte(std::uint8_t& byte) {
    unsigned high = 0;
    unsigned low = 0;
    if (const auto refusal = ReadDigit(high); !refusal.empty()) return refusal;
    if (const auto refusal = ReadDigit(low); !refusal.empty()) return refusal;
    // For "A5", 10 << 4 | 5 gives 0xA5.
    byte = static_cast<std::uint8_t>(high << 4 | low);
    record_sum_ = static_cast<std::uint8_t>(record_sum_ + byte);
    return {};
  }

  std::string_view ReadDigit(unsigned& value) {
    const Read read = characters_.NextSignificant();
    switch (read.outcome) {
      case Outcome::kEnd:
        return kUnexpectedEnd;
      case Outcome::kReadError:
        return kReadingError;
      case Outcome::kNothing:
        common::Fatal("GetCharFromFileToLoad() failure");
      case Outcome::kByte:
        break;
    }
    // A colon where a digit belongs gets its own message.
    if (read.byte == kRecordMark) return kUnexpectedColon;
    const auto digit = HexDigit(read.byte);
    if (!digit) return kIllegalCharacter;
    value = *digit;
    return {};
  }

  // After the termination record, only blanks, tabs and line ends may come before the end of the
  // file.
  std::string_view CheckNothingFollows() {
    const Read read = characters_.NextSignificant();
    switch (read.outcome) {
      case Outcome::kEnd:
        return {};
      case Outcome::kReadError:
        return kReadingError;
      case Outcome::kNothing:
        common::Fatal("CheckThatFileEmpty() failure");
      case Outcome::kByte:
        break;
    }
    return kDataAfterTermination;
  }

  // The checks of the program as a whole, and what a load needs from it.
  std::string_view Complete() {
    // The program must reach the top address, which lies inside the station loader's bytes.
    if (image_.last_address != kHighestAddress) return kIllegalLastAddress;
    // Rounds down to a multiple of 512: a first filled address of 0x1234 becomes 0x1200.
    image_.first_address &= ~(kProgramAlignment - 1);
    // After rounding, 0x1200 through 0xEE00 are accepted, while 0x1000 and 0xF000 are both
    // refused.
    if (image_.first_address < kLowestProgramAddress ||
        image_.first_address >= kStationLoaderAddress)
      return kIllegalFirstAddress;
    const auto loader =
        IdentifyStationLoader(std::span<const std::uint8_t>(image_.bytes)
                                  .subspan(kStationLoaderAddress, kStationLoaderSize));
    if (!loader) return kNoLoader;
    image_.loader_index = *loader;
    unsigned sum = 0;
    // Unfilled addresses in range count as 0xFF, including those below the first filled byte that
    // rounding brought in.
    for (std::uint32_t address = image_.first_address; address <= kHighestAddress; ++address)
      sum += image_.bytes[address];
    image_.program_sum = static_cast<std::uint8_t>(sum);
    // The filler is set only when the whole file is accepted.
    image_.filler.fill(kFillerByte);
    return {};
  }

  TextCharacters characters_;
  ProgramImage& image_;
  std::uint8_t record_sum_ = 0;
};

// A program file opened with the C library, read as it is stored.
class FileProgramSource final : public ProgramSource {
 public:
  explicit FileProgramSource(std::FILE* file) : file_(file) {}
  // Owns the stream, which is closed when the source goes out of scope.
  ~FileProgramSource() override { std::fclose(file_); }
  FileProgramSource(const FileProgramSource&) = delete;
  FileProgramSource& operator=(const FileProgramSource&) = delete;

  Read Next() override {
    const int c = std::fgetc(file_);
    if (c != EOF) return {Outcome::kByte, static_cast<std::uint8_t>(c)};
    // An EOF from fgetc is split by feof and ferror. When neither is set the result is kNothing,
    // which the Reader treats as fatal.
    if (std::feof(file_)) return {Outcome::kEnd};
    if (std::ferror(file_)) return {Outcome::kReadError};
    return {Outcome::kNothing};
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::string_view ReadProgram(ProgramSource& source, ProgramImage& image) {
  return Reader(source, image).Run();
}

std::string ReadProgramFile(const std::string& path, ProgramImage& image) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // status with an error_code does not throw, and a status that cannot be read also counts as not
  // found.
  if (!std::filesystem::exists(status)) return "< file not found >";
  // A folder opens as a file on some systems, but it is no program file.
  if (std::filesystem::is_directory(status)) return "< file opening error >";
  // Opened in binary mode, so CR LF pairs reach TextCharacters as two bytes and are folded there.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "< file opening error >";
  FileProgramSource source(file);
  return std::string(ReadProgram(source, image));
}

}  // namespace dialvane
