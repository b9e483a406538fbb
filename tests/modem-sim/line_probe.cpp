// line-probe: one of modem-sim's line servers with a stand-in modem, for tests that
// drive the line from another program.
//
//   line-probe --port N     RFC 2217 on 127.0.0.1:N (0: a free port)
//   line-probe --pty PATH   a pty, linked from PATH
//
// The first line on standard output is "listening on 127.0.0.1:PORT" or "pty PATH";
// then one JSON object per line for each thing the computer did (attached, format,
// control). Bytes from the computer are echoed back. The byte '!' toggles DSR and DCD,
// '?' holds CTS off and '.' sets it on again; the echo of such a byte follows the
// change. Ends on SIGINT or SIGTERM (removing the pty link).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/line.h"
#include "tools/modem-sim/pty_line.h"
#include "tools/modem-sim/rfc2217_server.h"

namespace {

using modemsim::ComputerControl;
using modemsim::LineFormat;
using modemsim::ModemSignals;
using nlohmann::ordered_json;

const char kUsage[] = "usage: line-probe --port N | --pty PATH\n";

int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

const char* ParityName(modemsim::Parity parity) {
  switch (parity) {
    case modemsim::Parity::kNone:
      return "none";
    case modemsim::Parity::kOdd:
      return "odd";
    case modemsim::Parity::kEven:
      return "even";
    case modemsim::Parity::kMark:
      return "mark";
    case modemsim::Parity::kSpace:
      return "space";
  }
  return "?";
}

const char* StopBitsName(modemsim::StopBits stop_bits) {
  switch (stop_bits) {
    case modemsim::StopBits::kOne:
      return "1";
    case modemsim::StopBits::kTwo:
      return "2";
    case modemsim::StopBits::kOnePointFive:
      return "1.5";
  }
  return "?";
}

void Print(const ordered_json& event) {
  std::cout << event.dump() << std::endl;
}

class ProbeModem : public modemsim::LineListener {
 public:
  void set_line(modemsim::Line* line) {
    line_ = line;
    line_->SetSignals(signals_);
  }

  void OnComputerBytes(std::string_view bytes) override {
    size_t echoed = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      ModemSignals next = signals_;
      switch (bytes[i]) {
        case '!':
          next.dsr = !next.dsr;
          next.dcd = !next.dcd;
          break;
        case '?':
          next.cts = false;
          break;
        case '.':
          next.cts = true;
          break;
        default:
          continue;
      }
      line_->SendToComputer(bytes.substr(echoed, i - echoed));
      echoed = i;
      signals_ = next;
      line_->SetSignals(signals_);
    }
    line_->SendToComputer(bytes.substr(echoed));
  }

  void OnComputerFormat(const LineFormat& format) override {
    Print({{"event", "format"},
           {"baud", format.baud},
           {"data_bits", format.data_bits},
           {"parity", ParityName(format.parity)},
           {"stop_bits", StopBitsName(format.stop_bits)}});
  }

  void OnComputerControl(const ComputerControl& control) override {
    Print({{"event", "control"},
           {"dtr", control.dtr},
           {"rts", control.rts},
           {"hardware_flow", control.hardware_flow}});
  }

  void OnComputerAttached(bool attached) override {
    Print({{"event", "attached"}, {"attached", attached}});
  }

 private:
  modemsim::Line* line_ = nullptr;
  ModemSignals signals_{.dsr = false, .dcd = false, .cts = true, .ri = false};
};

int Run(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "--port" && std::string(argv[1]) != "--pty")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::perror("line-probe: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  modemsim::EventLoop loop;
  loop.AddReader(stop_pipe[0], [&loop] { loop.Stop(); });
  ProbeModem modem;
  std::unique_ptr<modemsim::Line> line;
  if (std::string(argv[1]) == "--port") {
    char* end = nullptr;
    const unsigned long port = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port > 65535) {
      std::fprintf(stderr, "line-probe: --port needs a port number, not \"%s\"\n", argv[2]);
      return 2;
    }
    auto server =
        std::make_unique<modemsim::Rfc2217Server>(loop, modem, static_cast<uint16_t>(port));
    std::cout << "listening on 127.0.0.1:" << server->port() << std::endl;
    line = std::move(server);
  } else {
    auto pty = std::make_unique<modemsim::PtyLine>(loop, modem, argv[2]);
    std::cout << "pty " << pty->path() << std::endl;
    line = std::move(pty);
  }
  modem.set_line(line.get());
  loop.Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "line-probe: %s\n", e.what());
    return 1;
  }
}
