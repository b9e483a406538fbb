// How long a station report waits in the agent before its server has it. The real agent
// runs under monitor-sim at real time with one opc-sim as its server; monitor-sim sends
// one "StationInfo" at a time, spaced so that each is measured on its own. A report's
// delay runs from monitor-sim's "sent" line (the agent has answered the block: the row
// is stored and the message staged) to opc-sim's message line for that device (the POST
// has arrived); the agent marks the row sent right after the answer. Lines are stamped
// as they arrive from the two programs.
//
// Prints the median and the 90th percentile next to the fixed pauses that bound them:
// the pause before every send attempt, and the keep-alives (one per server a second)
// that share the queue. After the run the agent's database is read with isql-fb to
// check that every row is marked sent.
//
//   build/bench/uplink_delivery_delay [REPORTS] [SPACING_MS]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/packed_record.h"
#include "figure.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;

const std::string kBin = DV_BIN_DIR;

// The agent's fixed pauses: before every send attempt, and between keep-alives.
constexpr double kSendPauseMs = 100;
constexpr double kKeepAliveEveryMs = 1000;
// The agent starts sending 10 s after its start; the keep-alives it queued meanwhile
// (one a second) go out first, a pass each.
constexpr int kSettleMs = 12500;
constexpr int kFirstDevice = 7001;
constexpr size_t kStationInfoSize = 686;

struct Line {
  Clock::time_point at;
  std::string text;
};

// A program's standard output, each line stamped when it arrives, read on a thread of
// its own until the output ends or Stop() is called. Only that thread reads the
// program's output while it runs.
class StampedOutput {
 public:
  explicit StampedOutput(ChildProcess& process) : process_(process) {
    reader_ = std::thread([this] {
      while (!stop_) {
        const Clock::time_point asked = Clock::now();
        const std::optional<std::string> line = process_.ReadLine(kWait);
        if (line) {
          std::lock_guard lock(mutex_);
          lines_.push_back({Clock::now(), *line});
        } else if (Clock::now() - asked < kWait / 2) {
          // Nothing, and long before the wait was over: the output has ended.
          ended_ = true;
          return;
        }
      }
    });
  }
  ~StampedOutput() { Stop(); }

  // Waits until the output has ended, or `limit` has passed; then stops reading.
  void WaitEnd(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!ended_ && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    Stop();
  }
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static constexpr std::chrono::milliseconds kWait{100};

  ChildProcess& process_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

std::optional<nlohmann::json> Json(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  return values[index];
}

// A 686-byte station report for device `id`: reason 4, the device's name.
std::vector<uint8_t> StationInfo(int32_t id) {
  std::vector<uint8_t> block(kStationInfoSize, 0);
  common::PackedWriter fields(block);
  fields.SetI32(8, 4);
  fields.SetI32(16, id);
  fields.SetShortString(16 + 24, 80, "bench " + std::to_string(id));
  return block;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Rows of the SKZ table in all, and those marked sent, read with Firebird's isql.
std::optional<std::pair<long, long>> CountRows(const fs::path& database) {
  const std::string command =
      "printf 'set list on;\\nselect count(*) as ALL_ROWS, "
      "coalesce(sum(case when SENDED = 1 then 1 else 0 end), 0) as SENT_ROWS from SKZ;\\n' | "
      "isql-fb -q -user sysdba '" +
      database.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  pclose(pipe);
  auto value = [&](const std::string& name) -> std::optional<long> {
    const size_t at = output.find(name);
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(output.c_str() + at + name.size(), nullptr, 10);
  };
  const std::optional<long> all = value("ALL_ROWS");
  const std::optional<long> sent = value("SENT_ROWS");
  if (!all || !sent) {
    std::fprintf(stderr, "uplink_delivery_delay: isql-fb said:\n%s", output.c_str());
    return std::nullopt;
  }
  return std::make_pair(*all, *sent);
}

}  // namespace

int main(int argc, char** argv) {
  const int reports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  // Not a divisor of the keep-alive second, so that the reports fall at every phase of
  // it, as they would in the field.
  const int spacing_ms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 310;

  char pattern[] = "/tmp/uplink-delay-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path home = folder / "home";
  fs::create_directories(home);
  setenv("VELMORA_LINK_DIR", (folder / "link").c_str(), 1);
  setenv("DIALVANE_TIME_SCALE", "1", 1);

  ChildProcess opc({kBin + "/opc-sim"});
  const std::optional<std::string> listening = opc.ReadLine(10s);
  const std::string prefix = "listening on ";
  if (!listening || listening->rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "uplink_delivery_delay: opc-sim did not start\n");
    fs::remove_all(folder);
    return 1;
  }
  const std::string port = listening->substr(listening->rfind(':') + 1);
  StampedOutput opc_lines(opc);

  WriteFile(home / "OpcTarnwick.ini",
            "[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=" + port +
                "\r\n[Agent]\r\nName=bench\r\n");
  std::string script = "sleep " + std::to_string(kSettleMs) + "\n";
  for (int i = 0; i < reports; ++i) {
    const std::vector<uint8_t> block = StationInfo(kFirstDevice + i);
    const fs::path file = folder / ("station-" + std::to_string(i));
    WriteFile(file, std::string(block.begin(), block.end()));
    script +=
        "sendfile StationInfo " + file.string() + "\nsleep " + std::to_string(spacing_ms) + "\n";
  }
  script += "sleep 1500\nexit\n";
  WriteFile(folder / "script", script);

  std::printf("the delay of a station report through the agent to opc-sim (real time scale):\n");
  std::printf("  %d reports, one every %d ms so that each is measured on its own, the first\n",
              reports, spacing_ms);
  std::printf("  %.1f s after the agent registered (it starts sending after 10 s)\n",
              kSettleMs / 1000.0);
  std::fflush(stdout);

  ChildProcess monitor({kBin + "/monitor-sim", "--agent", "--script", (folder / "script").string(),
                        "--", kBin + "/tarnwick", "--headless", "--home", home.string()});
  StampedOutput monitor_lines(monitor);
  const int limit_s = kSettleMs / 1000 + reports * spacing_ms / 1000 + 60;
  monitor_lines.WaitEnd(std::chrono::seconds(limit_s));
  const int monitor_code = monitor.Finish(10s);
  std::this_thread::sleep_for(300ms);  // opc-sim's last lines
  opc_lines.Stop();
  opc.Signal(SIGTERM);
  opc.Finish(5s);
  if (monitor_code != 0) {
    std::fprintf(stderr, "uplink_delivery_delay: monitor-sim ended with code %d:\n%s", monitor_code,
                 monitor.error_output().c_str());
  }

  // monitor-sim's "sent" lines, one per report, in script order.
  std::vector<Clock::time_point> sent;
  for (const Line& line : monitor_lines.lines()) {
    const std::optional<nlohmann::json> event = Json(line.text);
    if (event && event->value("event", "") == "sent" && event->value("name", "") == "StationInfo")
      sent.push_back(line.at);
  }
  // opc-sim's first message line for each device, and every keep-alive.
  std::map<int, Clock::time_point> delivered;
  std::optional<Clock::time_point> first_message;
  std::vector<Clock::time_point> keep_alives;
  int closing = 0;
  for (const Line& line : opc_lines.lines()) {
    const std::optional<nlohmann::json> event = Json(line.text);
    if (!event || event->value("event", "") != "message") continue;
    if (!first_message) first_message = line.at;
    const int kind = event->value("kind", -1);
    if (kind == 99) keep_alives.push_back(line.at);
    if (kind == 103) ++closing;
    if (event->contains("device_id")) delivered.emplace(event->value("device_id", 0), line.at);
  }

  std::vector<double> delays, behind_keep_alive;
  int missing = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto found = delivered.find(kFirstDevice + static_cast<int>(i));
    if (found == delivered.end()) {
      ++missing;
      continue;
    }
    const double delay = Ms(found->second - sent[i]);
    delays.push_back(delay);
    // A keep-alive that reached opc-sim while the report waited went out before it.
    if (std::any_of(keep_alives.begin(), keep_alives.end(),
                    [&](Clock::time_point k) { return k > sent[i] && k < found->second; })) {
      behind_keep_alive.push_back(delay);
    }
  }

  if (first_message && !sent.empty()) {
    std::printf("  the agent's first keep-alive reached opc-sim %.1f s before the first report\n",
                Ms(sent.front() - *first_message) / 1000.0);
  }
  std::printf("  reports sent by monitor-sim: %zu; delivered to opc-sim: %zu; missing: %d\n",
              sent.size(), delays.size(), missing + (reports - static_cast<int>(sent.size())));
  if (!delays.empty()) {
    const double median = Percentile(delays, 0.5);
    const double p90 = Percentile(delays, 0.9);
    std::printf("  delay: median %6.1f ms, 90th percentile %6.1f ms (least %.1f, most %.1f)\n",
                median, p90, Percentile(delays, 0), Percentile(delays, 1));
    bench::Figure("report delay through the agent", bench::Text("%.1f ms", median),
                  bench::Text("%.0f ms (send pause)", kSendPauseMs), median / kSendPauseMs,
                  "about the send pause", median <= 2 * kSendPauseMs);
    std::printf("  the fixed pauses that bound it: %.0f ms before every send attempt; a\n",
                kSendPauseMs);
    std::printf("  keep-alive (one every %.0f ms) queued just ahead costs one more attempt,\n",
                kKeepAliveEveryMs);
    std::printf("  so about %.0f ms at best and about %.0f ms when a keep-alive is ahead,\n",
                kSendPauseMs, 2 * kSendPauseMs);
    std::printf("  each plus the exchanges themselves: median %.2f times the one pause\n",
                median / kSendPauseMs);
    std::printf("  reports that waited for a keep-alive ahead of them: %zu",
                behind_keep_alive.size());
    if (!behind_keep_alive.empty()) {
      std::printf(" (their median %.1f ms)", Percentile(behind_keep_alive, 0.5));
    }
    std::printf("\n");
  }
  std::printf("  opc-sim also received keep-alives: %zu; closing messages (kind 103): %d\n",
              keep_alives.size(), closing);
  const std::optional<std::pair<long, long>> rows = CountRows(home / "DAZARERIZEDAV.FDB");
  if (rows) {
    std::printf(
        "  the agent's database (isql-fb): %ld SKZ rows, %ld of them SENDED=1: %s\n", rows->first,
        rows->second,
        rows->first == reports && rows->second == reports ? "all marked" : "NOT all marked");
  }
  fs::remove_all(folder);
  return 0;
}
