/*
 * Reads the time scale once from the environment and multiplies every sleep and deadline by it,
 * clamping the scaled duration to half the largest nanosecond count.
 */
#include "common/clock.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fatal.h"

namespace common {
namespace {

double ReadTimeScale() {
  const char* text = std::getenv("DIALVANE_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
    // Static so the text still exists when Fatal, which never returns and gets only a pointer,
    // shows it.
    static std::string message;
    message = std::string("DIALVANE_TIME_SCALE must be a positive number, not \"") + text + "\"";
    Fatal(message.c_str());
  }
  return value;
}

}  // namespace

double TimeScale() {
  // Set on the first call, once, as function-local statics are; later changes to the variable are
  // not seen.
  static const double scale = ReadTimeScale();
  return scale;
}

std::chrono::nanoseconds Scaled(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return std::chrono::nanoseconds(0);
  double scaled = static_cast<double>(duration.count()) * TimeScale();
  // Half the maximum leaves room for the addition in DeadlineAfter; a one-minute duration scaled
  // by 1e12 would otherwise exceed the count.
  constexpr double kMax = static_cast<double>(std::chrono::nanoseconds::max().count() / 2);
  if (scaled > kMax) scaled = kMax;
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(scaled));
}

void Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(Scaled(duration));
}

SteadyClock::time_point DeadlineAfter(std::chrono::milliseconds duration) {
  return SteadyClock::now() + Scaled(duration);
}

}  // namespace common
