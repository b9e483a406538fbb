#pragma once
// The one clock of the driver and of modem-sim. Every sleep, timer and deadline
// takes its duration from here, multiplied by DIALVANE_TIME_SCALE (default 1), so
// that tests can run minute-long phases in a fraction of the time. The product never
// sets the variable.

#include <chrono>

namespace common {

using SteadyClock = std::chrono::steady_clock;

// The factor from DIALVANE_TIME_SCALE, read once. A value that is not a positive
// finite number is a fatal error naming the variable.
double TimeScale();

// `duration` multiplied by the time scale; never negative.
std::chrono::nanoseconds Scaled(std::chrono::nanoseconds duration);

// Sleeps for the scaled duration.
void Sleep(std::chrono::milliseconds duration);

// Now plus the scaled duration.
SteadyClock::time_point DeadlineAfter(std::chrono::milliseconds duration);

}  // namespace common
