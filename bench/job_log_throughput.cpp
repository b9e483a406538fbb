// Job-log throughput: a writer thread writes the log of modem jobs with WriteJobLog, to
// standard output taken over by the transit pipe, and the file manager files it into a
// history file and the headless high-level console, stamps, indents and all; every
// piece waits until it has been filed and shown. The
// reference, measured in the same run: the same bytes through a pipe, copied into a
// file with plain 4 KiB reads and writes. Goal: at least 1 MB/s.
//
// Standard output is the pipe while this runs; the figures go to the original output.
//
//   build/bench/job_log_throughput [MEGABYTES] [RUNS]
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/core/history_writer.h"
#include "dialvane/core/job_log.h"
#include "dialvane/core/transit_pipe.h"
#include "dialvane/driver/file_manager.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/sync/event.h"
#include "figure.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pieces jobs write: headings, traced modem replies with their carriage returns,
// result tokens with their trailing blanks, and the end of every command's record.
const std::vector<std::string> kJobPieces = {
    "Call to +79161234567 (Pump 3) , 7000 , AB[0D 0A]",
    "\n",
    "    dialing... ",
    "\r\nCONNECT 9600\r\n",
    "< connected >\n",
    "    sent 4 bytes, received 52 bytes\n",
    "< done >",
    "\n\x01",
    "Get messages",
    "\n",
    "+CMGL: 1,\"REC UNREAD\",\"+79161234567\",,\"26/03/15,10:20:30+12\"\r\n",
    "Pressure 3,2 MPa\r\n",
    "< no answer >      ",
    "\n\x01",
};

std::string JobLog(std::size_t bytes) {
  std::string log;
  while (log.size() < bytes) {
    for (const std::string& piece : kJobPieces)
      log += piece;
  }
  return log;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class NeverShownWindow final : public dialvane::ArchiveErrorWindow {
 public:
  void Show(std::string_view line) override {
    std::fprintf(stderr, "job_log_throughput: archive error %.*s\n", static_cast<int>(line.size()),
                 line.data());
  }
  bool Visible() override { return false; }
};

// Seconds from the writer's first piece to the file manager's end.
double FileManagerRun(dialvane::TransitPipe& pipe, const fs::path& start, std::size_t bytes) {
  dialvane::MemoryScreen screen;
  NeverShownWindow window;
  dialvane::HistoryServices services;
  services.screen = &screen;
  services.archive_error = &window;
  dialvane::HistoryWriter writer(start, std::move(services));
  dialvane::CEvent exit_ready;
  exit_ready.Set();

  std::thread port_manager;
  dialvane::FileManagerParts parts;
  parts.pipe = &pipe;
  parts.writer = &writer;
  parts.screen = &screen;
  parts.start_port_manager = [&] {
    port_manager = std::thread([bytes] {
      std::size_t written = 0;
      while (written < bytes) {
        for (const std::string& piece : kJobPieces) {
          dialvane::WriteJobLog(piece);
          written += piece.size();
        }
      }
      dialvane::WriteJobLog(dialvane::kStopWriter);
    });
  };
  parts.send_exit_ready = [] {};
  parts.exit_ready = &exit_ready;
  parts.quit_loop = [](bool) {};

  const auto started = Clock::now();
  dialvane::FileManager(parts);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  port_manager.join();
  return seconds;
}

// Seconds to copy `log` through a private pipe into a file, 4 KiB at a time.
double PlainCopyRun(const std::string& log, const fs::path& file_name) {
  dialvane::TransitPipe pipe(false);
  std::FILE* file = std::fopen(file_name.c_str(), "ab");
  std::setvbuf(file, nullptr, _IONBF, 0);
  constexpr std::size_t kBlock = 4096;

  const auto started = Clock::now();
  std::thread writer([&] {
    for (std::size_t at = 0; at < log.size(); at += kBlock)
      pipe.Write(std::string_view(log).substr(at, kBlock));
  });
  std::array<char, kBlock> buffer;
  std::size_t copied = 0;
  while (copied < log.size()) {
    const std::size_t got = pipe.Read(buffer);
    std::fwrite(buffer.data(), 1, got, file);
    copied += got;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  writer.join();
  std::fclose(file);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 8.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  const std::string log = JobLog(bytes);

  std::FILE* out = nullptr;
  const int kept = dialvane::KeepOriginalOutput();
  if (kept >= 0) out = fdopen(kept, "w");
  if (out == nullptr) {
    std::perror("job_log_throughput: keeping standard output");
    return 1;
  }

  std::string pattern = (fs::temp_directory_path() / "job-log-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("job_log_throughput: temporary folder");
    return 1;
  }
  const fs::path root = pattern;
  const fs::path start_directory = fs::current_path();

  std::vector<double> product_rates;
  std::vector<double> reference_rates;
  for (int run = 0; run < runs; ++run) {
    const fs::path start = root / ("run" + std::to_string(run));
    fs::create_directories(start);
    {
      // A pipe per run: its reader stops for good at the run's stop byte.
      dialvane::TransitPipe pipe(true);
      const double seconds = FileManagerRun(pipe, start, log.size());
      product_rates.push_back(static_cast<double>(log.size()) / seconds);
    }
    fs::current_path(start_directory);
    reference_rates.push_back(static_cast<double>(log.size()) /
                              PlainCopyRun(log, root / ("copy" + std::to_string(run))));
  }
  fs::remove_all(root);

  const double product = Median(product_rates);
  const double reference = Median(reference_rates);
  std::fprintf(out, "job log, %.1f MB, median of %d runs\n", static_cast<double>(log.size()) / 1e6,
               runs);
  std::fprintf(out, "  WriteJobLog -> pipe -> history file + console: %8.2f MB/s\n", product / 1e6);
  std::fprintf(out, "  reference, 4 KiB pipe-to-file copy:            %8.2f MB/s\n",
               reference / 1e6);
  std::fprintf(out, "  ratio: %.3f; goal: at least 1 MB/s (%s)\n", product / reference,
               product >= 1e6 ? "met" : "not met");
  bench::Figure("job log throughput", bench::Text("%.2f MB/s", product / 1e6),
                bench::Text("%.2f MB/s (pipe-to-file copy)", reference / 1e6), product / reference,
                "at least 1 MB/s", product >= 1e6);
  std::fclose(out);
  return 0;
}
