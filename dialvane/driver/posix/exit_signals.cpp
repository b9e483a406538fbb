#include "dialvane/driver/exit_signals.h"

#include <pthread.h>
#include <signal.h>

#include "common/fatal.h"

namespace dialvane {
namespace {

sigset_t ExitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void BlockExitSignals() {
  const sigset_t signals = ExitSignals();
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) common::Fatal("Signal masking failure");
  // The link writes to sockets whose peer may be gone; that is an answer, not a reason to end.
  signal(SIGPIPE, SIG_IGN);
}

void WaitForExitSignal() {
  const sigset_t signals = ExitSignals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) == 0) return;
  }
}

}  // namespace dialvane
