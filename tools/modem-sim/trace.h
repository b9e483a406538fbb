#pragma once
// --trace FILE: every byte each way and every change of the computer's settings, with
// the time since start, one line each:
//   0.103412 computer>modem 41 54 45 30 0d  |ATE0.|
//   0.103530 modem>computer 0d 0a 4f 4b 0d 0a  |..OK..|
//   0.200001 computer format 9600 8N1
// Bytes are traced as they travel on the wire: what the computer sent, and what the
// computer receives (so a mismatch shows as the noise it is).

#include <chrono>
#include <cstdio>
#include <string_view>

#include "tools/modem-sim/line.h"

namespace modemsim {

class Trace {
 public:
  // Opens (truncates) `path`; throws std::runtime_error when it cannot.
  explicit Trace(const char* path);
  ~Trace();
  void Bytes(const char* direction, std::string_view bytes);
  void Note(const char* what, const std::string& text);

 private:
  double Seconds() const;
  std::FILE* file_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Puts a Trace between the line server and the modem, both ways.
class TracingLine : public Line, public LineListener {
 public:
  TracingLine(Trace& trace, LineListener& modem) : trace_(trace), modem_(modem) {}
  void SetLine(Line& line) { line_ = &line; }

  void SendToComputer(std::string_view bytes) override;
  void SetSignals(const ModemSignals& signals) override;
  void Disconnect() override;
  void OnComputerBytes(std::string_view bytes) override;
  void OnComputerFormat(const LineFormat& format) override;
  void OnComputerControl(const ComputerControl& control) override;
  void OnComputerAttached(bool attached) override;

 private:
  Trace& trace_;
  LineListener& modem_;
  Line* line_ = nullptr;
};

}  // namespace modemsim
