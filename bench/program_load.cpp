// Loading a 0xEE00-byte program (from 0x1200 up, the largest a station takes) into
// modem-sim's loader stations at 9600 bit/s, time scale 1, once by each protocol: the
// "Load to" job itself on the driver's port layer over RFC 2217. Prints each load's
// wall time against its time on the line: every byte the driver sends and every byte
// the station answers with at 960 bytes/s (they take turns: the station asks for each
// block, acknowledges each segment), plus the job's fixed pauses (the hang-up and
// Escape pause before the dial, the hang-up after the load).
//
//   build/bench/program_load [RUNS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialvane/core/command_language.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/loader/load_to.h"
#include "dialvane/loader/program_image.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/serial/modem_port.h"
#include "figure.h"
#include "support/modem_sim_process.h"
#include "support/program_files.h"
#include "working_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 960;
constexpr std::uint32_t kFirst = 0x1200;
constexpr double kBlocks = (0x10000 - kFirst) / 256.0;           // 238
constexpr double kSegments = (0xF000 - kFirst) / 512.0;          // 111
constexpr double kFixedPausesMs = 100 + 100 + 1000 + 100 + 100;  // as for a data call

// "#US~", "U", the count, per block "U" and 256 bytes, the station's sum, the driver's.
constexpr double kClassicBytes = 4 + 1 + 1 + kBlocks * (1 + 256) + 1 + 1;
// "#US~", the announcement, per segment the 656-byte command and the 53-byte report,
// the start command and its confirmation.
constexpr double kNewTypeBytes = 4 + 14 + kSegments * (656 + 53) + 30 + 21;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Protocol {
  const char* name;
  const char* number;
  double line_bytes;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  char folder[] = "/tmp/dv-load-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string file = std::string(folder) + "/program.hex";
  const std::vector<std::uint8_t> image = testing_support::ProgramImageBytes(kFirst, 0);
  std::ofstream(file, std::ios::binary) << testing_support::IntelHexText(image, kFirst);
  const Protocol protocols[] = {{"classic", "+79001234567", kClassicBytes},
                                {"new-type", "+79001234568", kNewTypeBytes}};
  const nlohmann::json scenario = {
      {"numbers",
       {{protocols[0].number,
         {{"result", "CONNECT 9600"},
          {"delay_ms", 0},
          {"station", {{"loader", {{"type", "classic"}}}}}}},
        {protocols[1].number,
         {{"result", "CONNECT 9600"},
          {"delay_ms", 0},
          {"station", {{"loader", {{"type", "new"}, {"version", 0}}}}}}}}}};
  dialvane::testing::ModemSimProcess modem(scenario);
  if (modem.address().empty()) {
    std::fprintf(stderr, "program_load: modem-sim did not start\n");
    return 1;
  }

  dialvane::MemoryScreen screen;
  const dialvane::MonitorReports reports(
      [](monitorlink::DriverName, std::span<const std::uint8_t>, std::uint32_t) {});
  const auto working = bench::OpenWorkingPort(screen, modem.address(), "program_load");
  dialvane::ModemPort& port = *working;
  int completed = 0;
  std::string log;  // the job log of the last load, shown when it did not complete
  const dialvane::JobServices job_services{
      &port,
      [&completed, &log](std::string_view text) {
        log += text;
        if (text.find("Loading completed.") != std::string_view::npos) ++completed;
      },
      &reports};
  dialvane::ModemState state;
  auto program = std::make_unique<dialvane::ProgramImage>();

  std::printf("a 0x%X-byte program loaded at 9600 bit/s (%d runs each):\n", 0x10000 - kFirst, runs);
  for (const Protocol& protocol : protocols) {
    const dialvane::Recognition recognition =
        dialvane::RecogniseCommand(std::string("Load to ") + protocol.number + " , 1 , " + file,
                                   dialvane::CommandSource::kMonitor);
    const auto* job = std::get_if<dialvane::LoadToJob>(&recognition.job);
    if (job == nullptr) return 1;
    std::vector<double> wall;
    completed = 0;
    for (int i = 0; i < runs; ++i) {
      log.clear();
      const auto started = Clock::now();
      dialvane::JobContext context(job_services, 0);
      dialvane::LoadTo(context, state, *program, *job);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const double reference = kFixedPausesMs + protocol.line_bytes / kBytesPerSecond * 1e3;
    const double median = Median(wall);
    std::printf(
        "  %-8s median %8.0f ms; line time and fixed pauses %.0f ms: %.3f of them"
        " (%d of %d completed)\n",
        protocol.name, median, reference, median / reference, completed, runs);
    if (completed < runs) std::printf("    the last load's job log:\n%s\n", log.c_str());
    bench::Figure(std::string("program load, ") + protocol.name, bench::Text("%.0f ms", median),
                  bench::Text("%.0f ms (line time, pauses)", reference), median / reference,
                  "ratio printed", completed == runs);
  }
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
