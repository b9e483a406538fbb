// The program file reader over hostile files.
//
// Every input is read twice: into a fresh image and into one that the previous input
// left behind; both must agree in text and in every byte, so nothing of an earlier
// read survives. The answer must be one of the refusals or empty. An accepted image
// must hold what a load relies on (the range, the loader on top, the sum, the filler,
// 0xFF wherever nothing was filled), and written back as HEX it must read again to
// the same load. The input with every bare LF made CR LF must read the same, so the
// text mode treats both line ends alike and a lone CR stays an error.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/loader/program_reader.h"
#include "dialvane/loader/station_loaders.h"
#include "support/program_files.h"

namespace {

using dialvane::ProgramImage;

constexpr std::array<std::string_view, 14> kAnswers = {
    "",
    "< file reading error >",
    "< file contents error: expected colon not found >",
    "< file contents error: unexpected colon found >",
    "< file contents error: illegal character found >",
    "< file contents error: unexpected end of file found >",
    "< file contents error: bad record type found >",
    "< file contents error: double filling detected >",
    "< file contents error: bad record CRC found >",
    "< file contents error: bad termination record >",
    "< file contents error: data after termination record found >",
    "< file contents error: illegal program last address >",
    "< file contents error: illegal program first address >",
    "< file contents error: no proper loader found inside file >",
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "program reader: %s\n", what);
  std::abort();
}

std::string_view Read(std::span<const std::uint8_t> bytes, ProgramImage& image) {
  dialvane::MemoryProgramSource source(bytes);
  return dialvane::ReadProgram(source, image);
}

bool SameImage(const ProgramImage& a, const ProgramImage& b) {
  return a.bytes == b.bytes && a.filled == b.filled && a.first_address == b.first_address &&
         a.last_address == b.last_address && a.loader_index == b.loader_index &&
         a.program_sum == b.program_sum;
}

void CheckAccepted(const ProgramImage& image) {
  if (image.last_address != 0xFFFF) Fail("accepted with another last address");
  if (image.first_address % dialvane::kProgramAlignment != 0 ||
      image.first_address < dialvane::kLowestProgramAddress ||
      image.first_address >= dialvane::kStationLoaderAddress)
    Fail("accepted with a first address out of range");
  const auto top = std::span<const std::uint8_t>(image.bytes)
                       .subspan(dialvane::kStationLoaderAddress, dialvane::kStationLoaderSize);
  if (dialvane::IdentifyStationLoader(top) != image.loader_index) Fail("wrong loader index");
  unsigned sum = 0;
  for (std::uint32_t address = image.first_address; address <= 0xFFFF; ++address)
    sum += image.bytes[address];
  if (static_cast<std::uint8_t>(sum) != image.program_sum) Fail("wrong program sum");
  if (!std::all_of(image.filler.begin(), image.filler.end(),
                   [](std::uint8_t b) { return b == dialvane::kFillerByte; }))
    Fail("filler not ready");
  const auto lowest = static_cast<std::uint32_t>(
      std::find(image.filled.begin(), image.filled.end(), true) - image.filled.begin());
  if (lowest - image.first_address >= dialvane::kProgramAlignment)
    Fail("first address not the lowest filled one rounded down");
  for (std::uint32_t address = 0; address <= 0xFFFF; ++address) {
    if (!image.filled[address] && image.bytes[address] != 0xFF) Fail("unfilled byte not 0xFF");
  }

  // Written back as HEX from the lowest filled address: the same load.
  const std::string again = testing_support::IntelHexText(image.bytes, lowest);
  auto reread = std::make_unique<ProgramImage>();
  if (!Read({reinterpret_cast<const std::uint8_t*>(again.data()), again.size()}, *reread).empty())
    Fail("written back, refused");
  if (reread->bytes != image.bytes || reread->first_address != image.first_address ||
      reread->loader_index != image.loader_index || reread->program_sum != image.program_sum)
    Fail("written back, another load");
}

std::vector<std::uint8_t> WithCrLf(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out.push_back('\r');
    out.push_back(bytes[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto reused = std::make_unique<ProgramImage>();
  const std::span<const std::uint8_t> input(data, size);

  auto fresh = std::make_unique<ProgramImage>();
  const std::string_view answer = Read(input, *fresh);
  if (std::find(kAnswers.begin(), kAnswers.end(), answer) == kAnswers.end())
    Fail("an answer of no known text");
  if (Read(input, *reused) != answer || !SameImage(*fresh, *reused))
    Fail("another answer over the image an earlier read left");

  const std::vector<std::uint8_t> crlf = WithCrLf(input);
  auto crlf_image = std::make_unique<ProgramImage>();
  if (Read(crlf, *crlf_image) != answer || !SameImage(*fresh, *crlf_image))
    Fail("CR LF line ends read otherwise than LF ones");

  if (answer.empty()) CheckAccepted(*fresh);
  return 0;
}
