#pragma once
// The wall clock of the agent's logs, in the local time zone.

#include <ctime>

namespace tarnwick {

// The current local date and time.
std::tm LocalTimeNow();

}  // namespace tarnwick
