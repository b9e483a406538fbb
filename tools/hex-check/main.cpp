// Reads a station program file (Intel HEX) as a "Load to" job would, without a modem,
// and prints what the load would send, or the text the job would log in refusing it.
//   hex-check FILE     (--help, --version)
// Exit code 0 for a file a load accepts, 1 for a refused one, 2 for a wrong command
// line.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_line.h"
#include "dialvane/loader/program_image.h"
#include "dialvane/loader/program_reader.h"
#include "dialvane/loader/station_loaders.h"

namespace {

constexpr std::uint32_t kClassicBlockSize = 256;
constexpr std::uint32_t kSegmentSize = 512;

void PrintLoad(const std::string& path, const dialvane::ProgramImage& image) {
  // The announcement without its Ctrl-C is the loader's version text.
  const std::string_view version = dialvane::LoaderAnnouncement(image.loader_index).substr(1);
  std::printf("file:        %s\n", path.c_str());
  std::printf("addresses:   0x%04X-0xFFFF, %u bytes\n", static_cast<unsigned>(image.first_address),
              static_cast<unsigned>(image.length()));
  std::printf("classic:     %u blocks of %u bytes\n",
              static_cast<unsigned>(image.length() / kClassicBlockSize), kClassicBlockSize);
  std::printf(
      "new type:    %u segments of %u bytes below 0x%04X\n",
      static_cast<unsigned>((dialvane::kStationLoaderAddress - image.first_address) / kSegmentSize),
      kSegmentSize, static_cast<unsigned>(dialvane::kStationLoaderAddress));
  std::printf("loader:      %zu (%.*s)\n", image.loader_index, static_cast<int>(version.size()),
              version.data());
  std::printf("program sum: 0x%02X\n", static_cast<unsigned>(image.program_sum));
}

const common::CommandLineSyntax& CommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "hex-check",
      .usage = "FILE",
      .about =
          "Reads a station program file (Intel HEX) exactly as a \"Load to\" job of the\n"
          "driver does, without a modem, and prints what the load would send: the address\n"
          "range and its length, the classic protocol's count of 256-byte blocks, the\n"
          "new-type protocol's count of 512-byte segments, the station loader found on\n"
          "top with its version text, and the program sum; or, for a file the job would\n"
          "refuse, the job log's text.",
      .options = {},
  };
  return syntax;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(CommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  if (line->operands.size() != 1) {
    return common::RefuseCommandLine(
        CommandLineSyntax(), line->operands.empty() ? "no FILE given" : "one FILE at a time");
  }
  const std::string path = line->operands.front();
  // 128 KiB and more: not for the stack.
  const auto image = std::make_unique<dialvane::ProgramImage>();
  const std::string refusal = dialvane::ReadProgramFile(path, *image);
  if (!refusal.empty()) {
    std::printf("file:        %s\nrefused:     %s\n", path.c_str(), refusal.c_str());
    return 1;
  }
  PrintLoad(path, *image);
  return 0;
}
