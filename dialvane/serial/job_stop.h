#pragma once
// Ending the running job early, when the program is stopped from outside (a service
// manager's SIGTERM) and cannot wait for a job that may run for minutes. The port's
// waits and sleeps watch the stop request; once it is signalled, the next of them
// throws JobStopped instead of waiting, and the job unwinds to whoever started it:
// the command processor, or the port thread for the start's port selection. That
// catcher ends the port's requests and hangs up (ModemPort::EndStoppedJob) and writes
// kJobStoppedText to the job log.
//
// Other ways out (the monitor's ExitRequest, the operator's exit window, the end of
// the typed input) leave the request alone: there the running job ends first.

#include <string_view>

namespace dialvane {

// Not a std::exception, so that no handler meant for failures takes it.
struct JobStopped {};

// The job log's note where a stopped job ends.
inline constexpr std::string_view kJobStoppedText = "< stopped: the driver is ending >";

}  // namespace dialvane
