// modem-sim: a virtual GSM modem with virtual field stations behind it.
//
//   modem-sim [--port N | --pty PATH] [--scenario FILE] [--trace FILE]
//
// The first line on standard output is "listening on 127.0.0.1:PORT" (RFC 2217) or
// "listening on PATH" (a pty); every later line is one JSON event. SIGINT and SIGTERM
// end it cleanly.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/event_sink.h"
#include "tools/modem-sim/modem.h"
#include "tools/modem-sim/pty_line.h"
#include "tools/modem-sim/rfc2217_server.h"
#include "tools/modem-sim/scenario.h"
#include "tools/modem-sim/trace.h"

namespace {

// Self-pipe: the signal handler writes one byte to stop_pipe[1], and the event loop watches
// stop_pipe[0] and stops itself, so shutdown runs on the loop and not inside the handler.
int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  // write is async-signal-safe, and a handler cannot act on a failure; one byte is enough to wake
  // the loop.
  [[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
}

class StdoutEvents : public modemsim::EventSink {
 public:
  void Emit(const nlohmann::ordered_json& event) override {
    // Dumping with no indentation keeps each event on one line, and the replace handler
    // substitutes invalid UTF-8 instead of throwing.
    const std::string line =
        event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
    // Each event is flushed at once so that a reader on a pipe sees every line as it happens.
    std::fflush(stdout);
  }
};

const common::CommandLineSyntax& CommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "modem-sim",
      .usage = "[--port N | --pty PATH] [--scenario FILE] [--trace FILE]",
      .about =
          "A virtual GSM modem with field stations behind it, for the driver's tests and\n"
          "demonstrations: an RFC 2217 server on 127.0.0.1, or a pty. Its first line of\n"
          "output is \"listening on 127.0.0.1:PORT\" (or \"listening on PATH\"); then one\n"
          "JSON line per event. SIGINT and SIGTERM end it.",
      .options =
          {
              {"--port",
               {},
               "N",
               "serve RFC 2217 on port N of 127.0.0.1 (0, the default:\nany free port)"},
              {"--pty", {}, "PATH", "be a pty instead, PATH a link to it"},
              {"--scenario",
               {},
               "FILE",
               "the modem, its stations and its SIM, in JSON (see\n"
               "docs/modem-sim.md); without it: 115200 8N1, echo on,\n"
               "every number NO CARRIER, an empty inbox"},
              {"--trace",
               {},
               "FILE",
               "write every byte both ways and every change of the\n"
               "computer's line settings to FILE"},
          },
  };
  return syntax;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(CommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  if (!line->operands.empty()) {
    return common::RefuseCommandLine(CommandLineSyntax(), "unexpected word " + line->operands[0]);
  }
  // Stays empty when --port is absent, which lets the --pty conflict check catch an explicit
  // "--port 0"; it falls back to 0, meaning any free port, below.
  std::optional<int> port;
  if (const std::optional<std::string> text = line->Value("--port")) {
    char* end = nullptr;
    const long n = std::strtol(text->c_str(), &end, 10);
    // The end pointer rejects trailing text, for example "80x" stops at 'x'; empty text, negatives
    // and values above 65535 are refused as well.
    if (text->empty() || *end != '\0' || n < 0 || n > 65535) {
      return common::RefuseCommandLine(CommandLineSyntax(), "--port takes 0 to 65535");
    }
    port = static_cast<int>(n);
  }
  const std::string pty_path = line->Value("--pty").value_or("");
  const std::string scenario_path = line->Value("--scenario").value_or("");
  const std::string trace_path = line->Value("--trace").value_or("");
  if (port && !pty_path.empty()) {
    return common::RefuseCommandLine(CommandLineSyntax(), "give --port or --pty, not both");
  }

  try {
    // Without --scenario an empty JSON object is parsed, so every setting takes its default.
    const modemsim::ModemScenario scenario = scenario_path.empty()
                                                 ? modemsim::ParseScenario(nlohmann::json::object())
                                                 : modemsim::LoadScenario(scenario_path);
    modemsim::EventLoop loop;
    StdoutEvents events;
    modemsim::Modem modem(scenario, loop, events);

    std::unique_ptr<modemsim::Trace> trace;
    std::unique_ptr<modemsim::TracingLine> tracing;
    // With --trace, the TracingLine sits between the line and the modem in both directions: the
    // line reports to it, and the modem sends through it.
    modemsim::LineListener* listener = &modem;
    if (!trace_path.empty()) {
      trace = std::make_unique<modemsim::Trace>(trace_path.c_str());
      tracing = std::make_unique<modemsim::TracingLine>(*trace, modem);
      listener = tracing.get();
    }

    std::unique_ptr<modemsim::Line> line;
    std::string where;
    if (!pty_path.empty()) {
      modem.AssumeMatchingComputer();
      line = std::make_unique<modemsim::PtyLine>(loop, *listener, pty_path);
      where = pty_path;
    } else {
      auto server = std::make_unique<modemsim::Rfc2217Server>(loop, *listener, port.value_or(0));
      where = "127.0.0.1:" + std::to_string(server->port());
      line = std::move(server);
    }
    // Printed only once the line exists, so a port of 0 has already become the real port; this
    // must be the first line on stdout.
    std::printf("listening on %s\n", where.c_str());
    std::fflush(stdout);
    // Attaching pushes the modem's signals and can emit a "lines" event, so it has to come after
    // the "listening on" line.
    if (tracing) {
      tracing->SetLine(*line);
      modem.Attach(*tracing);
    } else {
      modem.Attach(*line);
    }

    // The pipe is made before the handlers are installed, so a signal never writes to the -1
    // descriptor.
    if (pipe(stop_pipe) != 0) {
      std::perror("modem-sim: pipe");
      return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed socket or pty returns an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
    loop.AddReader(stop_pipe[0], [&loop] { loop.Stop(); });
    loop.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modem-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
