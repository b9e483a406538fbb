#include "tarnwick/controller/local_time.h"

#include <time.h>

namespace tarnwick {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // std::localtime shares one static result between threads; the sender thread may
  // ask for the time while the main thread logs.
  localtime_r(&now, &local);
  return local;
}

}  // namespace tarnwick
