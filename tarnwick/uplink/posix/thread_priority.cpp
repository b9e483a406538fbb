/*
 * Raises the calling thread's priority by lowering its nice value one step, if getpriority
 * succeeds.
 */
#include "tarnwick/uplink/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick {

void RaiseThreadPriority() {
  const pid_t thread = gettid();
  // getpriority can return -1 as a valid value, so only errno marks failure.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice - 1);
}

}  // namespace tarnwick
