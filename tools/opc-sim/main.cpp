// opc-sim: a stand-in OPC server. It decodes every message POSTed to it, prints it as
// one JSON line, and answers as it is told: with the acceptance code or another, at once
// or late, with an announcement or a request in the body, or not at all (down).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "tarnwick/uplink/acceptance_code.h"
#include "tools/opc-sim/answer_plan.h"
#include "tools/opc-sim/control_command.h"
#include "tools/opc-sim/control_socket.h"
#include "tools/opc-sim/http_listener.h"
#include "tools/opc-sim/message_event.h"
#include "tools/opc-sim/request_file.h"

namespace opcsim {
namespace {

const common::CommandLineSyntax& CommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "opc-sim",
      .usage = "[OPTION]...",
      .about =
          "A stand-in OPC server: an HTTP (or HTTPS) server on a loopback address that\n"
          "decodes every message POSTed to it, prints it as one JSON line, and answers as\n"
          "it is told. The first line of output is \"listening on ADDRESS:PORT\"; then one\n"
          "JSON object per line for every message received and every control command.\n"
          "SIGINT and SIGTERM end it.",
      .options =
          {
              {"--bind", {}, "ADDRESS", "listen on ADDRESS (default 127.0.0.1)"},
              {"--port", {}, "N", "listen on port N (default 0: any free port)"},
              {"--tls", {}, "CERT KEY", "HTTPS with this certificate and private key (PEM)"},
              {"--code", {}, "N", "answer with result code N (default: the acceptance\ncode)"},
              {"--announce",
               {},
               "ADDRESS",
               "the first answer announces the server as ADDRESS\n(kind 100)"},
              {"--request", {}, "FILE", "the next answer carries the request of FILE"},
              {"--delay", {}, "MS", "wait MS milliseconds before each answer"},
              {"--down", {}, {}, "start without accepting connections"},
              {"--control",
               {},
               "PATH",
               "take commands on the Unix socket PATH, one per line:\n"
               "code N, announce ADDRESS, request FILE, delay MS,\n"
               "down, up"},
          },
  };
  return syntax;
}

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  std::optional<TlsFiles> tls;
  int code = tarnwick::kAcceptanceCode;
  std::vector<std::string> bodies;  // announcement and request, in the order given
  std::chrono::milliseconds delay{0};
  bool down = false;
  std::string control;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options in the order given: announcements and requests are answered in that
// order. A value that does not parse is a wrong command line.
Options OptionsFrom(const common::CommandLine& line) {
  if (!line.operands.empty()) throw UsageError("unexpected word " + line.operands.front());
  Options options;
  for (const common::GivenOption& given : line.options) {
    const std::string& option = given.name;
    const std::string value = given.values.empty() ? std::string() : given.values.front();
    try {
      if (option == "--bind") {
        options.address = value;
      } else if (option == "--port") {
        const long port = ParseNumber(value);
        if (port < 0 || port > 65535) throw std::invalid_argument("no such port");
        options.port = static_cast<int>(port);
      } else if (option == "--tls") {
        options.tls = TlsFiles{.certificate = given.values[0], .private_key = given.values[1]};
      } else if (option == "--code") {
        options.code = CheckResultCode(ParseNumber(value));
      } else if (option == "--announce") {
        options.bodies.push_back(AnnouncementBody(value));
      } else if (option == "--request") {
        options.bodies.push_back(LoadRequestBody(value));
      } else if (option == "--delay") {
        options.delay = ParseMilliseconds(value);
      } else if (option == "--down") {
        options.down = true;
      } else if (option == "--control") {
        options.control = value;
      }
    } catch (const std::invalid_argument& e) {
      throw UsageError(option + ": " + e.what());
    }
  }
  return options;
}

// Whole lines, one writer at a time: answers run on the server's worker threads.
void PrintLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintEvent(const nlohmann::ordered_json& event) {
  PrintLine(EventLine(event));
}

void Answer(AnswerPlan& plan, const httplib::Request& request, httplib::Response& response) {
  const opcsim::Answer answer = plan.Next();
  // Printed before the delay, so a test sees the message while its answer is held back.
  PrintEvent(MessageEvent(request, answer));

  if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
  response.status = answer.code;
  if (!answer.body.empty()) response.set_content(answer.body, "text/plain");
}

std::string Execute(std::string_view line, AnswerPlan& plan, HttpListener& listener) {
  std::string result = "ok";
  try {
    const ControlCommand command = ParseControlCommand(line);
    switch (command.verb) {
      case ControlCommand::Verb::kCode:
        plan.SetCode(CheckResultCode(command.number));
        break;
      case ControlCommand::Verb::kAnnounce:
        plan.QueueBody(AnnouncementBody(command.argument));
        break;
      case ControlCommand::Verb::kRequest:
        plan.QueueBody(LoadRequestBody(command.argument));
        break;
      case ControlCommand::Verb::kDelay:
        plan.SetDelay(std::chrono::milliseconds(command.number));
        break;
      case ControlCommand::Verb::kDown:
        listener.Down();
        break;
      case ControlCommand::Verb::kUp:
        listener.Up();
        break;
    }
  } catch (const std::exception& e) {
    result = std::string("error: ") + e.what();
  }
  nlohmann::ordered_json event;
  event["event"] = "control";
  event["command"] = std::string(line);
  event["result"] = result;
  PrintEvent(event);
  return result;
}

int Run(const Options& options) {
  // Signals are taken by sigwait() below, so every thread started from here on must
  // have them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  AnswerPlan plan(options.code);
  plan.SetDelay(options.delay);
  for (const std::string& body : options.bodies)
    plan.QueueBody(body);

  HttpListener listener(options.address, options.port, options.tls,
                        [&plan](const httplib::Request& request, httplib::Response& response) {
                          Answer(plan, request, response);
                        });
  // Bound even when starting down, so the port is known and stays ours to come up on.
  listener.Up();
  const int port = listener.port();
  if (options.down) listener.Down();

  std::unique_ptr<ControlSocket> control;
  if (!options.control.empty()) {
    control = std::make_unique<ControlSocket>(
        options.control,
        [&plan, &listener](std::string_view line) { return Execute(line, plan, listener); });
  }
  // Only once everything is as the options say: a client that reads this line may use
  // the control socket, and finds a server started down refusing it.
  PrintLine("listening on " + options.address + ":" + std::to_string(port));

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  control.reset();
  listener.Down();
  return 0;
}

}  // namespace
}  // namespace opcsim

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(opcsim::CommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  try {
    return opcsim::Run(opcsim::OptionsFrom(*line));
  } catch (const opcsim::UsageError& e) {
    return common::RefuseCommandLine(opcsim::CommandLineSyntax(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "opc-sim: %s\n", e.what());
    return 1;
  }
}
