#pragma once
// The signals that ask the agent to stop: on Linux SIGTERM, SIGINT and SIGHUP. The
// Firebird engine installs handlers of its own for some of them when a database is
// attached; they shut every connection down and leave the process running, so the
// agent would go on without its database. The agent therefore blocks these signals in
// every thread before any thread starts, and takes them on its main thread from a
// descriptor that its event loop watches.

#include <string>

namespace tarnwick {

// Call first thing in main(), before any thread starts: threads inherit the block.
// Throws std::system_error.
void BlockStopSignals();

// The stop signals as they arrive, for an event loop. Needs BlockStopSignals() first.
class StopSignalSource {
 public:
  // Throws std::system_error.
  StopSignalSource();
  ~StopSignalSource();
  StopSignalSource(const StopSignalSource&) = delete;
  StopSignalSource& operator=(const StopSignalSource&) = delete;

  // Readable while a stop signal waits to be taken.
  int descriptor() const { return descriptor_; }

  // Takes one waiting signal and gives its name ("TERM", "INT", "HUP"); empty when
  // none was waiting.
  std::string Take();

 private:
  int descriptor_ = -1;
};

}  // namespace tarnwick
