/*
 * Lets the agent take TERM, INT and HUP as readable events instead of asynchronous handlers.
 * BlockStopSignals masks the three signals in the calling thread, and threads it starts afterwards
 * inherit that mask. StopSignalSource opens a non-blocking signalfd over the same set, and Take
 * reads one pending signal and returns its name.
 */
#include "tarnwick/controller/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwick {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

const char* NameOf(uint32_t signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "TERM";
    case SIGINT:
      return "INT";
    case SIGHUP:
      return "HUP";
  }
  return "?";
}

}  // namespace

void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  // pthread_sigmask reports failure through its return value, not through errno.
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block the stop signals");
  }
}

StopSignalSource::StopSignalSource() {
  const sigset_t signals = StopSignals();
  // Non-blocking, so Take returns at once when no signal is pending; close-on-exec keeps the
  // descriptor out of child programs.
  descriptor_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch the stop signals");
  }
}

StopSignalSource::~StopSignalSource() {
  close(descriptor_);
}

std::string StopSignalSource::Take() {
  signalfd_siginfo info{};
  ssize_t n;
  do {
    n = read(descriptor_, &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  // When nothing is pending or the read is short, the result is an empty string, so the caller can
  // tell that no signal was taken.
  if (n != static_cast<ssize_t>(sizeof info)) return {};
  return NameOf(info.ssi_signo);
}

}  // namespace tarnwick
