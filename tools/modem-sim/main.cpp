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

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/event_sink.h"
#include "tools/modem-sim/modem.h"
#include "tools/modem-sim/pty_line.h"
#include "tools/modem-sim/rfc2217_server.h"
#include "tools/modem-sim/scenario.h"
#include "tools/modem-sim/trace.h"

namespace {

int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(stop_pipe[1], &byte, 1);
}

class StdoutEvents : public modemsim::EventSink {
 public:
  void Emit(const nlohmann::ordered_json& event) override {
    const std::string line =
        event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
};

[[noreturn]] void Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "modem-sim: %s\n", problem);
  std::fprintf(stderr,
               "usage: modem-sim [--port N | --pty PATH] [--scenario FILE] [--trace FILE]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> port;
  std::string pty_path;
  std::string scenario_path;
  std::string trace_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage((arg + " needs a value").c_str());
      return argv[++i];
    };
    if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || n < 0 || n > 65535) Usage("--port takes 0 to 65535");
      port = static_cast<int>(n);
    } else if (arg == "--pty") {
      pty_path = value();
    } else if (arg == "--scenario") {
      scenario_path = value();
    } else if (arg == "--trace") {
      trace_path = value();
    } else if (arg == "--help" || arg == "-h") {
      Usage(nullptr);
    } else {
      Usage(("unknown option " + arg).c_str());
    }
  }
  if (port && !pty_path.empty()) Usage("give --port or --pty, not both");

  try {
    const modemsim::ModemScenario scenario = scenario_path.empty()
                                                 ? modemsim::ParseScenario(nlohmann::json::object())
                                                 : modemsim::LoadScenario(scenario_path);
    modemsim::EventLoop loop;
    StdoutEvents events;
    modemsim::Modem modem(scenario, loop, events);

    std::unique_ptr<modemsim::Trace> trace;
    std::unique_ptr<modemsim::TracingLine> tracing;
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
    std::printf("listening on %s\n", where.c_str());
    std::fflush(stdout);
    if (tracing) {
      tracing->SetLine(*line);
      modem.Attach(*tracing);
    } else {
      modem.Attach(*line);
    }

    if (pipe(stop_pipe) != 0) {
      std::perror("modem-sim: pipe");
      return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    loop.AddReader(stop_pipe[0], [&loop] { loop.Stop(); });
    loop.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modem-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
