#include "tarnwick/controller/local_time.h"

namespace tarnwick {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // std::localtime shares one static result between threads; the sender thread may
  // ask for the time while the main thread logs.
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace tarnwick
