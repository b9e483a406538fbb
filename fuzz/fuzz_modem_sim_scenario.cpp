// modem-sim's scenario files over hostile JSON: the modem's settings and scripted
// answers, the numbers and their stations (reply, history and loader stations with their
// faults), and the SMS service. Properties: a text that is JSON gives a scenario or a
// std::runtime_error with a message, nothing else (no exception of the JSON library
// escapes as a message of its own); and a scenario holds values in the ranges it
// documents. A folder with a 24- and a 48-segment history file ("h24.bin", "h48.bin")
// stands beside the scenario, so history stations can name real files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/temporary_folder.h"
#include "tools/modem-sim/scenario.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "modem-sim scenario: %s\n", what.c_str());
  std::abort();
}

const fs::path& ScenarioFolder() {
  static const fuzzing::TemporaryFolder folder("fuzz_modem_sim_scenario");
  static const bool written = [] {
    for (const int segments : {24, 48}) {
      std::ofstream out(folder.path() / ("h" + std::to_string(segments) + ".bin"),
                        std::ios::binary);
      for (int i = 0; i < segments * 1440; ++i)
        out.put(static_cast<char>(i * 7));
    }
    return true;
  }();
  (void)written;
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) return 0;
  modemsim::ModemScenario scenario;
  try {
    scenario = modemsim::ParseScenario(root, ScenarioFolder());
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).empty()) Fail("a refusal without a message");
    return 0;
  } catch (const std::exception& e) {
    Fail(std::string("a refusal that is no runtime_error: ") + e.what());
  }
  if (scenario.ipr > 921600) Fail("a rate beyond the modem's");
  if (scenario.icf_format < 1 || scenario.icf_format > 6 || scenario.icf_parity < 0 ||
      scenario.icf_parity > 4)
    Fail("a byte format out of range");
  for (const auto& [number, entry] : scenario.numbers) {
    if (entry.line_rate > 10'000'000) Fail("a line speed out of range");
  }
  if (scenario.sms.capacity < 1 || scenario.sms.capacity > 255)
    Fail("an SMS capacity out of range");
  return 0;
}
