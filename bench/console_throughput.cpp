// Console throughput: a worker thread writes report lines to a shown console window (Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise) byte by byte through the
// screen the worker threads use (WindowScreen: the console's inbox, then the UI thread),
// then asks for the column, which waits until every byte is stored; the time runs until
// the UI thread has also painted them. The reference is the line the bytes come from: a
// modem at 115200 bit/s, 11520 bytes a second at 10 bits a byte. Goal: at least 10 times
// that.
//
// For comparison it also times one synchronous window message per byte (a thread
// wake-up each way), the path the inbox replaces.
//
//   build/bench/console_throughput [KILOBYTES] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>

#include "dialvane/sync/process_message.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "dialvane/ui/window.h"
#include "dialvane/ui/window_screen.h"
#include "figure.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineRateBytes = 115200.0 / 10;
constexpr double kGoal = 10;

// Lines as the history writer shows them: headings, results, indented replies.
std::string Output(std::size_t bytes) {
  const std::vector<std::string> lines = {
      ">>>  Call  to  +79161234567  (  Pump 3  )  ...  < connected >\n",
      "     Transmitted: #STATE\n",
      "     Received:    #STATE OK 12.5 bar 3.1 MPa 17 C\n",
      "     Aborted remotely.\n",
      ">>>  Get Messages  ...  < no messages >\n"};
  std::string text;
  while (text.size() < bytes) {
    for (const std::string& line : lines)
      text += line;
  }
  text.resize(bytes);
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t kilobytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  int app_argc = 1;
  char name[] = "console_throughput";
  char* app_argv[] = {name, nullptr};
  QApplication application(app_argc, app_argv);

  dialvane::ui::QtUiThread ui;
  dialvane::ui::ConsoleView high_level(nullptr, ui);
  dialvane::ui::ConsoleView low_level(nullptr, ui);
  high_level.resize(496, 300);
  high_level.SetMargins(2, 8);
  high_level.SetConsoleFont(dialvane::ui::ConsoleFont());
  dialvane::ui::SetColours(high_level, 0x00FF00, 0x000000);
  high_level.show();
  dialvane::ui::WindowScreen screen(high_level, low_level);

  const std::string output = Output(kilobytes * 1024);
  // Seconds for `write` on a worker thread, until the UI thread has painted it all.
  auto time_writes = [&](const std::function<void()>& write) {
    QEventLoop loop;
    const Clock::time_point start = Clock::now();
    std::thread worker([&] {
      write();
      ui.Post([&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    const double seconds = time_writes([&] {
      screen.WriteText(dialvane::Console::kHighLevel, output);
      screen.Column(dialvane::Console::kHighLevel);
    });
    rates.push_back(static_cast<double>(output.size()) / seconds);
  }
  const std::string sample = output.substr(0, std::min<std::size_t>(output.size(), 16 * 1024));
  const double synchronous_seconds = time_writes([&] {
    for (const char character : sample)
      dialvane::WriteCharacter(high_level, character);
  });
  std::printf("one synchronous message per byte: %.0f bytes/s (%zu KiB)\n",
              static_cast<double>(sample.size()) / synchronous_seconds, sample.size() / 1024);
  const double rate = Median(rates);
  const double ratio = rate / kLineRateBytes;
  std::printf("console throughput: %.0f bytes/s written to the shown console, stored and painted "
              "(median of %d runs of %zu KiB) = %.1f x the 115200 bit/s line (goal >= %.0f x)\n",
              rate, runs, kilobytes, ratio, kGoal);
  bench::Figure("Console throughput (bytes/s, worker to shown window)",
                bench::Text("%.0f", rate), bench::Text("%.0f (115200 bit/s line)", kLineRateBytes),
                ratio, bench::Text(">= %.0f", kGoal), ratio >= kGoal);
  return 0;
}
