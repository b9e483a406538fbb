// Cost of recognising one command line: the median over a mixed set of recognised and
// rejected lines, from the monitor and from the operator. The reference is the C
// library's sscanf() scanning one line with the pattern of a single form, measured
// in the same run. Goal: under 5 us per line.
//
//   build/bench/command_recognition [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialvane/core/command_language.h"
#include "figure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the source with the text, since the same text can be tested from both sources, as with
// "Select Port COM3:".
struct Line {
  std::string text;
  dialvane::CommandSource source;
};

// Sixteen lines mixing full and shortened forms: omitted fields, a 161-character text, an unclosed
// bracket, wrong case and an unknown command.
std::vector<Line> MixedLines() {
  using dialvane::CommandSource;
  const auto m = CommandSource::kMonitor;
  const auto o = CommandSource::kOperator;
  return {
      {"Get History from +79161234567 (Station 7)", m},
      {"Get History from +79161234567 , 5 , 2", m},
      {"Get History from +79161234567 , , 2", m},
      {"Load to +79161234567 , , station.hex", m},
      {"Load to +79161234567 , 0 , station.hex", m},
      {"Send to +79161234567 , +79168880000 , Pressure 3,2 MPa, alarm", m},
      {"Send to +79161234567 , +79168880000 , " + std::string(161, 'x'), m},
      {"Call to +79161234567 (Pump 3) , 7000 , AB[0D 0a]", m},
      {"Call to +79161234567 , , AB[0D 0", m},
      {"Get messages", m},
      {"Get messages now", m},
      {"Init Modem", o},
      {"init Modem", o},
      {"Select Port COM3:", o},
      {"Select Port COM3:", m},
      {"Hello there", o},
  };
}

// Sorts a copy and takes the upper middle element: of 20000 samples, index 10000.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::vector<Line> lines = MixedLines();

  size_t recognised = 0;
  std::vector<double> per_line_ns;
  per_line_ns.reserve(static_cast<size_t>(rounds));
  // Times the whole set once per round and divides by its size, because one call is too short to
  // time alone: 16 lines in 32000 ns give 2000 ns a line.
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (const Line& line : lines) {
      // The count builds up over all rounds and is divided by ROUNDS when printed, giving the
      // number recognised per round.
      recognised += dialvane::RecogniseCommand(line.text, line.source).recognised() ? 1 : 0;
    }
    const auto end = Clock::now();
    per_line_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                          static_cast<double>(lines.size()));
  }

  const char* call_line = "Call to +79161234567 , 7000 , AB[0D 0a]";
  std::vector<double> sscanf_ns;
  sscanf_ns.reserve(static_cast<size_t>(rounds));
  uint64_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    char blank1, blank2;
    uint64_t phone;
    unsigned long wait;
    static char text[128];
    const auto start = Clock::now();
    // Each %c takes the blank after a word. The phone is read as up to 14 digits, the wait as up
    // to 5, and the rest of the line fills at most 127 bytes plus the terminator.
    const int made = std::sscanf(call_line, " Call%c to%c +%14" SCNu64 " , %5lu , %127[^\n]",
                                 &blank1, &blank2, &phone, &wait, text);
    const auto end = Clock::now();
    // Folding each result into sink, which decides the exit status, keeps the scanning's results
    // in use.
    sink += static_cast<uint64_t>(made) + phone;
    sscanf_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
  }

  const double ours = Median(per_line_ns);
  const double reference = Median(sscanf_ns);
  std::printf("command recognition: %zu lines (%zu recognised per round), %d rounds\n",
              lines.size(), recognised / static_cast<size_t>(rounds), rounds);
  std::printf("  median per line:            %8.0f ns  (goal under 5000 ns)\n", ours);
  std::printf("  reference, one sscanf form: %8.0f ns\n", reference);
  // The ratio sets the whole recogniser, which tries every form, against a single sscanf pattern.
  std::printf("  ratio to the reference:     %8.2f  (all sixteen forms against one)\n",
              ours / reference);
  bench::Figure("command recognition per line", bench::Text("%.0f ns", ours),
                bench::Text("%.0f ns (one sscanf form)", reference), ours / reference,
                "under 5000 ns", ours < 5000);
  return sink == 0 ? 1 : 0;
}
