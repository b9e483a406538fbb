#pragma once
// One figure of a benchmark as `./dev bench` collects it into its table: what was
// measured, its value, the reference measured in the same run, their ratio, the goal
// and whether it was met. Printed only when DV_BENCH_TABLE is set, beside the
// benchmark's own lines, as one tab-separated line that starts with "FIGURE".

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// printf into a string, for the value and reference columns.
inline std::string Text(const char* format, ...) {
  char text[160];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

inline void Figure(const std::string& name, const std::string& value, const std::string& reference,
                   double ratio, const std::string& goal, bool met) {
  if (std::getenv("DV_BENCH_TABLE") == nullptr) return;
  std::printf("FIGURE\t%s\t%s\t%s\t%.3f\t%s\t%s\n", name.c_str(), value.c_str(), reference.c_str(),
              ratio, goal.c_str(), met ? "met" : "NOT met");
  std::fflush(stdout);
}

}  // namespace bench
