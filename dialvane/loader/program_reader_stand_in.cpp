// TEMPORARY STAND-IN for the program file reader, so that the "Load to" job builds and
// its tests run before the real reader (program_reader.cpp) is merged. It reads only
// well-formed files of data and end records and checks nothing beyond what a load
// needs. Delete this file, and its line in CMakeLists.txt, when program_reader.cpp
// arrives.

#include <cstdio>
#include <filesystem>
#include <string>

#include "dialvane/loader/program_reader.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {
namespace {

int Digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The next byte of a record, or -1.
int NextByte(std::FILE* file) {
  const int high = Digit(std::fgetc(file));
  const int low = Digit(std::fgetc(file));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::string ReadRecords(std::FILE* file, ProgramImage& image) {
  const std::string bad = "< file contents error: stand-in reader refused the file >";
  for (;;) {
    int c = std::fgetc(file);
    while (c == '\r' || c == '\n' || c == ' ' || c == '\t')
      c = std::fgetc(file);
    if (c != ':') return bad;
    const int count = NextByte(file);
    const int high = NextByte(file);
    const int low = NextByte(file);
    const int type = NextByte(file);
    if (count < 0 || high < 0 || low < 0 || type < 0) return bad;
    if (type == 1) return "";
    if (type != 0) return bad;
    for (int i = 0; i < count; ++i) {
      const int byte = NextByte(file);
      const std::uint32_t address = static_cast<std::uint32_t>(high * 256 + low + i);
      if (byte < 0 || address >= kProgramSpaceSize) return bad;
      image.bytes[address] = static_cast<std::uint8_t>(byte);
      image.filled[address] = true;
      if (address < image.first_address) image.first_address = address;
      if (address > image.last_address) image.last_address = address;
    }
    if (NextByte(file) < 0) return bad;
  }
}

}  // namespace

std::string ReadProgramFile(const std::string& path, ProgramImage& image) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return "< file not found >";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "< file opening error >";
  image.bytes.fill(0xFF);
  image.filled.fill(false);
  image.first_address = 0xFFFF;
  image.last_address = 0;
  std::string refusal = ReadRecords(file, image);
  std::fclose(file);
  if (!refusal.empty()) return refusal;
  image.first_address &= ~(kProgramAlignment - 1);
  const auto loader = IdentifyStationLoader(
      std::span<const std::uint8_t>(image.bytes).subspan(kStationLoaderAddress));
  if (image.last_address != 0xFFFF || image.first_address < kLowestProgramAddress ||
      image.first_address >= kStationLoaderAddress || !loader) {
    return "< file contents error: stand-in reader refused the file >";
  }
  image.loader_index = *loader;
  std::uint32_t sum = 0;
  for (std::uint32_t address = image.first_address; address < kProgramSpaceSize; ++address)
    sum += image.bytes[address];
  image.program_sum = static_cast<std::uint8_t>(sum);
  image.filler.fill(kFillerByte);
  return "";
}

}  // namespace dialvane
