// monitor-sim: a stand-in for the monitor. It answers name registrations, starts a
// satellite with the command line the satellite expects, sends it blocks from a
// script, and prints every event as one JSON object per line.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/cp1251.h"
#include "monitorlink/frame.h"
#include "monitorlink/link.h"
#include "tools/monitor-sim/background_sends.h"
#include "tools/monitor-sim/monitor.h"
#include "tools/monitor-sim/satellite_process.h"
#include "tools/monitor-sim/script.h"

namespace monitorsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The link's own send timeout, as a duration, bounds every Send below; a send not answered within
// it fails with its own message.
constexpr auto kSendTimeout = std::chrono::milliseconds(monitorlink::kSendTimeout);
// Defaults for steps given without MS: expect, registered and wait-file use 10000 ms; exit,
// grant-exit, answer-exit and join use 120000 ms.
constexpr uint32_t kDefaultExpectMs = 10000;
constexpr uint32_t kDefaultExitMs = 120000;
constexpr uint32_t kDefaultJoinMs = 120000;
// After a failure the satellite we started is stopped, which ends its pending sends
// at once; one started by hand gets this long to answer them.
constexpr auto kFailureJoinGrace = 10s;

// Built once on first use; main passes it both to ReadCommandLine and, for a refused command line,
// to RefuseCommandLine.
const common::CommandLineSyntax& CommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "monitor-sim",
      .usage = "[OPTION]... [-- PROGRAM [ARGS...]]",
      .about =
          "A stand-in for the monitor: it answers the satellites' name registrations,\n"
          "starts a satellite with the command line it expects, sends it blocks from a\n"
          "script, and prints every event as one JSON object per line.",
      .options =
          {
              {"--driver",
               {},
               {},
               "start PROGRAM with the words \"VelmoraMonitor <handle>\"\nappended"},
              {"--agent", {}, {}, "start PROGRAM with <handle> as its first parameter"},
              {"--script", {}, "FILE", "run the steps of FILE, one per line"},
              {"-e", {}, "STEP", "run one step (steps run in the order given)"},
              {"--zero", {}, "NAME", "answer the registration of NAME with the number 0"},
              {"--silent", {}, {}, "never answer a registration"},
              {"--slow", {}, "MS", "answer registrations MS milliseconds late"},
              {"--ready",
               {},
               "NAME",
               "wait until NAME is registered before the first step\n"
               "(default: SendResults with --driver, OPCTarnwickStarted\n"
               "with --agent)"},
              {"--ready-timeout", {}, "MS", "how long to wait for that (default 30000)"},
          },
      .epilogue =
          "Steps:\n"
          "  command[@W] TEXT      send TEXT and its zero to the window that receives\n"
          "                        CommandToDialvane\n"
          "  commandbg[@W] TEXT    the same from a thread of its own; the next step starts\n"
          "                        at once, and the result line follows when the satellite\n"
          "                        answers\n"
          "  send[@W] NAME TEXT    send TEXT (as Windows-1251) under NAME\n"
          "  sendhex[@W] NAME HEX  send the bytes of HEX under NAME\n"
          "  sendfile[@W] NAME PATH\n"
          "                        send the bytes of the file PATH under NAME\n"
          "  expect NAME [MS]      wait for a block under NAME (default 10000 ms)\n"
          "  registered NAME [MS]  wait until NAME is registered\n"
          "  sleep MS              wait MS milliseconds\n"
          "  wait-file PATH [MS]   wait until PATH exists (default 10000 ms): a test's\n"
          "                        go-ahead\n"
          "  join [MS]             wait until every commandbg has its answer (default\n"
          "                        120000 ms)\n"
          "  exit [MS]             ExitRequest, wait for ExitReady, ExitReady, wait for\n"
          "                        the end\n"
          "  grant-exit [MS]       wait for the satellite's own ExitRequest, then exit as\n"
          "                        above\n"
          "  answer-exit [MS]      wait for an ExitReady the satellite sends unasked,\n"
          "                        answer it with ExitReady and wait for the end\n"
          "  signal NAME           send TERM, INT, HUP or KILL to the satellite\n"
          "  message[@W] CODE NAME a bare window message CODE (no data) to NAME's window\n"
          "\n"
          "At the end of the steps a satellite that was not asked to exit is stopped, and\n"
          "every commandbg still running ends with it: its send fails and is reported on\n"
          "standard error. A failed commandbg makes the exit code 1. Without a program\n"
          "and without steps it serves until interrupted.\n",
  };
  return syntax;
}

// What OptionsFrom gathers from the command line. steps holds --script and -e steps in the order
// given, and program stays empty unless words follow the separator.
struct Options {
  bool driver = false;
  bool agent = false;
  MonitorOptions monitor;
  std::vector<Step> steps;
  std::string ready;
  uint32_t ready_timeout_ms = 30000;
  std::vector<std::string> program;
};

// A failure of the run, as opposed to UsageFailure: it is reported on standard error and ends with
// code 1, and Run prefixes it with the step's script line where there is one.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole file as bytes, with no newline translation. An unreadable path throws Failure,
// so a bad --script or sendfile path fails the run, not the command line.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A command line monitor-sim cannot run with.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// strtoul must consume all of text: "250" gives 250, while "", "250ms" (end left on 'm') or a
// value above UINT32_MAX is refused as a usage error naming the option.
uint32_t Milliseconds(const std::string& text, const char* option) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > UINT32_MAX) {
    throw UsageFailure(std::string(option) + " needs milliseconds, not \"" + text + "\"");
  }
  return static_cast<uint32_t>(value);
}

// The options in the order given: the steps of --script and -e run in that order. A
// script file that cannot be read or parsed is a failure of the run (exit code 1);
// everything else wrong here is a wrong command line (2).
Options OptionsFrom(const common::CommandLine& line) {
  Options o;
  // Without a separator the count falls back to every operand, so any operand at all is refused;
  // with one, only operands before it are. For example, "monitor-sim x" is refused, while
  // "monitor-sim -- x" starts x.
  if (line.operands_before_separator.value_or(line.operands.size()) > 0) {
    throw UsageFailure("unexpected word " + line.operands.front() +
                       " (a program to start follows --)");
  }
  if (line.operands_before_separator) o.program = line.operands;
  for (const common::GivenOption& option : line.options) {
    const std::string& a = option.name;
    // Options that take no value, such as --driver, get an empty string here.
    const std::string value = option.values.empty() ? std::string() : option.values.front();
    if (a == "--driver") {
      o.driver = true;
    } else if (a == "--agent") {
      o.agent = true;
    } else if (a == "--script") {
      // Steps of the file are appended in order. Whatever ReadFile or ParseScript throws
      // propagates unchanged and ends with code 1, not as a usage error.
      for (Step& s : ParseScript(ReadFile(value)))
        o.steps.push_back(std::move(s));
    } else if (a == "-e") {
      try {
        // A step text that parses to nothing adds no step; std::invalid_argument from a malformed
        // one becomes a usage error.
        if (auto s = ParseStep(value)) o.steps.push_back(std::move(*s));
      } catch (const std::invalid_argument& e) {
        throw UsageFailure(std::string("-e: ") + e.what());
      }
    } else if (a == "--zero") {
      o.monitor.zero_names.insert(value);
    } else if (a == "--silent") {
      o.monitor.silent = true;
    } else if (a == "--slow") {
      o.monitor.slow = std::chrono::milliseconds(Milliseconds(value, "--slow"));
    } else if (a == "--ready") {
      o.ready = value;
    } else if (a == "--ready-timeout") {
      o.ready_timeout_ms = Milliseconds(value, "--ready-timeout");
    }
  }
  // These checks run after all options are read, so the order of options on the command line does
  // not matter to them.
  if (o.driver && o.agent) throw UsageFailure("--driver and --agent exclude each other");
  if ((o.driver || o.agent) && o.program.empty())
    throw UsageFailure("--driver and --agent need -- PROGRAM");
  // An explicit --ready wins; otherwise the mode picks the name. Without either mode, ready stays
  // empty and Run waits for no registration.
  if (o.ready.empty()) {
    if (o.driver) o.ready = "SendResults";
    if (o.agent) o.ready = "OPCTarnwickStarted";
  }
  return o;
}

// --driver appends the two words after all given arguments; --agent inserts the handle right after
// the program name. For example, "-- sat -v" with handle 42 gives "sat -v VelmoraMonitor 42" or
// "sat 42 -v". OptionsFrom makes program non-empty in either mode, so begin() + 1 stays in range.
std::vector<std::string> SatelliteCommandLine(const Options& o, monitorlink::WindowHandle handle) {
  std::vector<std::string> argv = o.program;
  if (o.driver) {
    argv.push_back("VelmoraMonitor");
    argv.push_back(std::to_string(handle));
  } else if (o.agent) {
    argv.insert(argv.begin() + 1, std::to_string(handle));
  }
  return argv;
}

// Runs script steps one by one, turning each into link sends, Monitor waits or process control. It
// remembers whether an exit handshake began, which Run uses to tell a requested end from an
// unexpected one.
class ScriptRunner {
 public:
  ScriptRunner(Monitor& monitor, SatelliteProcess* satellite)
      : monitor_(monitor), satellite_(satellite) {}

  bool asked_to_exit() const { return asked_to_exit_; }
  BackgroundSends& background() { return background_; }

  void Run(const Step& step) {
    switch (step.kind) {
      case StepKind::kCommand:
        SendCommand(step.text, step.wparam);
        break;
      case StepKind::kCommandBackground:
        background_.Start(
            [this, text = step.text, wparam = step.wparam] { SendCommand(text, wparam); },
            (step.line > 0 ? "line " + std::to_string(step.line) + ": " : "") +
                "background command \"" + step.text + "\": ");
        break;
      case StepKind::kJoin: {
        // failed() counts every background failure since the start, so once one has failed, each
        // later join fails too, after waiting for the rest.
        const uint32_t ms = step.milliseconds.value_or(kDefaultJoinMs);
        JoinBackground(Clock::now() + std::chrono::milliseconds(ms), ms);
        if (background_.failed() != 0) {
          throw Failure(std::to_string(background_.failed()) + " background command(s) failed");
        }
        break;
      }
      case StepKind::kSend: {
        // The UTF-8 step text goes as Windows-1251 bytes without a terminating zero, unlike a
        // command.
        const std::string text = common::Utf8ToCp1251(step.text);
        SendAndReport(step, std::vector<uint8_t>(text.begin(), text.end()));
        break;
      }
      case StepKind::kSendHex:
        SendAndReport(step, step.bytes);
        break;
      case StepKind::kSendFile: {
        const std::string content = ReadFile(step.text);
        SendAndReport(step, std::vector<uint8_t>(content.begin(), content.end()));
        break;
      }
      case StepKind::kExpect: {
        const uint32_t ms = step.milliseconds.value_or(kDefaultExpectMs);
        // WaitBlock removes the block it returns, so two expect steps for one name need two
        // blocks.
        if (!monitor_.WaitBlock(step.name, Clock::now() + std::chrono::milliseconds(ms))) {
          throw Failure("no " + step.name + " block within " + std::to_string(ms) + " ms");
        }
        break;
      }
      case StepKind::kRegistered: {
        const uint32_t ms = step.milliseconds.value_or(kDefaultExpectMs);
        if (!monitor_.WaitRegistered(step.name, Clock::now() + std::chrono::milliseconds(ms))) {
          throw Failure(step.name + " was not registered within " + std::to_string(ms) + " ms");
        }
        break;
      }
      case StepKind::kSleep:
        // Unlike the other waits this has no default, so milliseconds must hold a value for a
        // sleep step.
        std::this_thread::sleep_for(std::chrono::milliseconds(*step.milliseconds));
        break;
      case StepKind::kWaitFile: {
        const uint32_t ms = step.milliseconds.value_or(kDefaultExpectMs);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        // The file is polled every 10 ms and checked before the deadline, so a file that already
        // exists passes even with MS 0.
        while (!std::filesystem::exists(step.text)) {
          if (Clock::now() >= deadline) {
            throw Failure("no file " + step.text + " within " + std::to_string(ms) + " ms");
          }
          std::this_thread::sleep_for(10ms);
        }
        break;
      }
      case StepKind::kExit:
        Exit(step.milliseconds.value_or(kDefaultExitMs));
        break;
      case StepKind::kGrantExit:
        GrantExit(step.milliseconds.value_or(kDefaultExitMs));
        break;
      case StepKind::kAnswerExit:
        AnswerExit(step.milliseconds.value_or(kDefaultExitMs));
        break;
      case StepKind::kSignal:
        if (satellite_ == nullptr)
          throw Failure("signal needs a satellite started with -- PROGRAM");
        satellite_->Signal(static_cast<int>(step.code));
        break;
      case StepKind::kMessage: {
        // A bare message carries no bytes, and Send passes the registration's number only with
        // WM_COPYDATA, so the other parameter is 0 here.
        const uint32_t result = Send(step.name, step.wparam, {}, step.code);
        PrintEvent({{"event", "result"},
                    {"message", step.code},
                    {"window_of", step.name},
                    {"result", result}});
        break;
      }
    }
  }

 private:
  // Runs on the script's thread or on a thread of a background command.
  void SendCommand(const std::string& command, uint32_t wparam) {
    // The command goes as Windows-1251 plus one zero byte, so "ATZ" is four bytes. Several
    // background threads may run this at once; Find and PrintEvent take their own locks.
    const std::string text = common::Utf8ToCp1251(command);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    const uint32_t result = Send("CommandToDialvane", wparam, bytes);
    PrintEvent({{"event", "result"}, {"command", command}, {"result", result}});
  }

  void JoinBackground(Clock::time_point deadline, uint32_t ms) {
    // On timeout the threads are left running, and the message gives how many.
    if (!background_.WaitAll(deadline)) {
      throw Failure(std::to_string(background_.running()) +
                    " background command(s) still running after " + std::to_string(ms) + " ms");
    }
  }

  // Sends under a name the satellite registered as incoming; returns the answer.
  uint32_t Send(const std::string& name, uint32_t wparam, const std::vector<uint8_t>& bytes,
                uint32_t code = monitorlink::kWmCopyData) {
    // A copy taken under the Monitor's lock, so a registration replaced meanwhile does not change
    // this send.
    const std::optional<Registration> r = monitor_.Find(name);
    if (!r) throw Failure(name + " is not registered");
    if (r->window == 0) throw Failure(name + " was registered without a receiving window");
    const monitorlink::SendResult result = monitorlink::SendToWindow(
        r->window, code, wparam, code == monitorlink::kWmCopyData ? r->number : 0, bytes,
        kSendTimeout);
    // A timeout gets its own message; any other status without an answer is reported as a failed
    // send.
    if (result.status == monitorlink::SendStatus::kTimedOut) {
      throw Failure("the satellite did not answer " + name + " in time");
    }
    if (!result.answered()) throw Failure("sending " + name + " to the satellite failed");
    return result.value;
  }

  void SendAndReport(const Step& step, const std::vector<uint8_t>& bytes) {
    const uint32_t result = Send(step.name, step.wparam, bytes);
    PrintEvent(
        {{"event", "sent"}, {"name", step.name}, {"size", bytes.size()}, {"result", result}});
  }

  // The monitor's answer to a satellite that asks to leave: its own ExitRequest and
  // the rest of the handshake.
  void GrantExit(uint32_t ms) {
    // Exit gets the full ms again, so grant-exit 1000 can take up to 1000 ms for the request plus
    // up to 1000 ms for the rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    const std::optional<ReceivedBlock> request = monitor_.WaitBlock("ExitRequest", deadline);
    if (!request) {
      throw Failure("the satellite sent no ExitRequest within " + std::to_string(ms) + " ms");
    }
    Exit(ms);
  }

  void Exit(uint32_t ms) {
    // Set before the send, so a satellite ending during the handshake is not taken by Run as
    // unexpected. The answer to ExitRequest is not checked.
    asked_to_exit_ = true;
    Send("ExitRequest", 0, {});
    AnswerExit(ms);
  }

  // The rest of the handshake: the satellite's ExitReady (asked for or not), ours, and
  // the satellite's end.
  void AnswerExit(uint32_t ms) {
    // One deadline covers the wait for ExitReady, the process's end and the background join, so
    // answer-exit 1000 allows 1000 ms for all three together.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Set here too, because answer-exit reaches this method without going through Exit.
    asked_to_exit_ = true;
    if (!monitor_.WaitBlock("ExitReady", deadline)) {
      throw Failure("the satellite sent no ExitReady within " + std::to_string(ms) + " ms");
    }
    Send("ExitReady", 0, {});
    if (satellite_ != nullptr) {
      const std::optional<int> code = satellite_->WaitExit(deadline);
      if (!code) throw Failure("the satellite did not end within " + std::to_string(ms) + " ms");
      // A nonzero exit code fails the step even after a complete handshake.
      if (*code != 0) throw Failure("the satellite ended with code " + std::to_string(*code));
    }
    // A command the satellite was still running when it was asked to leave.
    JoinBackground(deadline, ms);
  }

  Monitor& monitor_;
  SatelliteProcess* satellite_;
  bool asked_to_exit_ = false;
  // Declared last, so it is destroyed first and joins its threads, which use this runner, while
  // the other members still exist.
  BackgroundSends background_;
};

int Run(const Options& options) {
  // With SIGPIPE ignored, writing to a closed pipe, such as stdout after its reader quit, returns
  // an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  const bool serve_only = options.program.empty() && options.steps.empty();
  // The signals are blocked before the Monitor starts its server thread, which inherits the mask.
  // SIGINT or SIGTERM then stays pending until sigwait takes it, instead of ending the process.
  if (serve_only) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Monitor monitor(options.monitor);
  PrintEvent({{"event", "monitor"}, {"handle", monitor.handle()}});

  if (serve_only) {
    int signal_number = 0;
    // Returns on the first SIGINT or SIGTERM; the Monitor's destructor then stops the endpoint and
    // joins its thread.
    sigwait(&stop_signals, &signal_number);
    return 0;
  }

  std::unique_ptr<SatelliteProcess> satellite;
  if (!options.program.empty()) {
    // The callback prints the exit event and interrupts the Monitor, so a pending wait returns
    // early instead of running to its deadline.
    satellite = std::make_unique<SatelliteProcess>(
        SatelliteCommandLine(options, monitor.handle()), [&monitor](int code) {
          PrintEvent({{"event", "exit"}, {"code", code}});
          monitor.Interrupt();
        });
    // The wait is skipped with --silent, since Register then never stores a registration. After a
    // failed wait, a process that has ended is reported with its code, or -1 when none is known.
    if (!options.ready.empty() && !options.monitor.silent &&
        !monitor.WaitRegistered(
            options.ready, Clock::now() + std::chrono::milliseconds(options.ready_timeout_ms))) {
      if (!satellite->running()) {
        throw Failure("the satellite ended unexpectedly with code " +
                      std::to_string(satellite->exit_code().value_or(-1)));
      }
      throw Failure("the satellite did not register " + options.ready + " within " +
                    std::to_string(options.ready_timeout_ms) + " ms");
    }
  }

  ScriptRunner runner(monitor, satellite.get());
  try {
    for (const Step& step : options.steps) {
      // The check runs before each step, not after, so a step such as exit may end the process.
      // Once an exit handshake began, an ended satellite is expected.
      if (satellite && !runner.asked_to_exit() && !satellite->running()) {
        throw Failure("the satellite ended unexpectedly with code " +
                      std::to_string(satellite->exit_code().value_or(-1)));
      }
      try {
        runner.Run(step);
      } catch (const Failure& e) {
        throw Failure((step.line > 0 ? "line " + std::to_string(step.line) + ": " : "") + e.what());
      }
    }
    // A satellite never asked to exit must still be running at the end; it is then stopped, which
    // also ends any commandbg still waiting on it.
    if (satellite && !runner.asked_to_exit()) {
      if (!satellite->running()) {
        throw Failure("the satellite ended unexpectedly with code " +
                      std::to_string(satellite->exit_code().value_or(-1)));
      }
      satellite->Stop(5s);
    }
    if (!runner.background().WaitAll(Clock::now() + std::chrono::milliseconds(kDefaultJoinMs))) {
      throw Failure(std::to_string(runner.background().running()) +
                    " background command(s) still running at the end of the steps");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "monitor-sim: %s\n", e.what());
    if (satellite) satellite->Stop(5s);
    // The satellite is stopped first so its pending sends fail at once; one started by hand may
    // leave them blocked, hence the grace period.
    if (!runner.background().WaitAll(Clock::now() + kFailureJoinGrace)) {
      // Their sends can wait for an answer up to the link's hour; do not wait with them.
      std::fprintf(stderr, "monitor-sim: leaving %zu background command(s) unanswered\n",
                   runner.background().running());
      std::fflush(stdout);
      // _Exit skips destructors, whose joins of blocked threads could wait as long as those sends.
      // stdout is flushed first because _Exit does not flush it.
      std::_Exit(1);
    }
    return 1;
  }
  // Code 0 needs both a clean run of the steps and no failed background command, even one that no
  // join step looked at.
  return runner.background().failed() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace monitorsim

// When ReadCommandLine yields no command line, main returns the code it set. UsageFailure goes to
// RefuseCommandLine, and any other exception, including Failure, ends with code 1.
int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(monitorsim::CommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  try {
    return monitorsim::Run(monitorsim::OptionsFrom(*line));
  } catch (const monitorsim::UsageFailure& e) {
    return common::RefuseCommandLine(monitorsim::CommandLineSyntax(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "monitor-sim: %s\n", e.what());
    return 1;
  }
}
