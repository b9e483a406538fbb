#pragma once
// The signals that ask a service to stop (SIGTERM, SIGINT, SIGHUP): blocked in every
// thread, and taken by one watcher that waits for them.

namespace dialvane {

// Call before any thread starts, so that every thread inherits the blocked signals and
// only the watcher takes them. Also keeps a write to a vanished peer from ending the
// program.
void BlockExitSignals();

// Returns when an exit signal has arrived.
void WaitForExitSignal();

}  // namespace dialvane
