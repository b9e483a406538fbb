#pragma once
// A modem on a recording line: what the computer receives, the modem's lines, and the
// events it emits. The loop is driven step by step; times are scaled by the test's
// DIALVANE_TIME_SCALE.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/modem.h"
#include "tools/modem-sim/scenario.h"

namespace modemsim {

// The line as a line server would be: what reaches the computer, the lines with the
// point of the received bytes at which each change came, and a disconnect that tells
// the modem the computer went away.
class RecordingLine : public Line {
 public:
  struct SignalChange {
    size_t received_before;  // bytes the computer had received when the lines changed
    ModemSignals signals;
  };
  void SendToComputer(std::string_view bytes) override { received.append(bytes); }
  void SetSignals(const ModemSignals& s) override {
    signals = s;
    changes.push_back({received.size(), s});
  }
  void Disconnect() override {
    disconnected_at.push_back(received.size());
    if (on_disconnect) on_disconnect();
  }
  std::string received;
  ModemSignals signals;
  std::vector<SignalChange> changes;
  std::vector<size_t> disconnected_at;  // received.size() at each disconnect
  std::function<void()> on_disconnect;
};

class RecordingEvents : public EventSink {
 public:
  void Emit(const nlohmann::ordered_json& event) override { events.push_back(event); }
  bool Has(const std::string& kind) const {
    for (const auto& e : events) {
      if (e["event"] == kind) return true;
    }
    return false;
  }
  nlohmann::ordered_json Last(const std::string& kind) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if ((*it)["event"] == kind) return *it;
    }
    return nullptr;
  }
  std::vector<nlohmann::ordered_json> events;
};

class ModemFixture {
 public:
  explicit ModemFixture(const nlohmann::json& scenario = nlohmann::json::object())
      : ModemFixture(ParseScenario(scenario)) {}
  explicit ModemFixture(ModemScenario scenario)
      : scenario_(std::move(scenario)), modem_(scenario_, loop_, events_) {
    modem_.OnComputerAttached(true);
    modem_.Attach(line_);
    line_.on_disconnect = [this] { modem_.OnComputerAttached(false); };
  }

  // Sends `bytes` and runs the loop until `until` is in what the computer received
  // (or 3 s have passed); returns everything received since the send.
  std::string Exchange(std::string_view bytes, std::string_view until) {
    const size_t from = line_.received.size();
    modem_.OnComputerBytes(bytes);
    RunUntil([&] { return line_.received.find(until, from) != std::string::npos; });
    return line_.received.substr(from);
  }

  // Sends `bytes` and runs the loop until `count` bytes have come back (or 3 s have
  // passed); returns everything received since the send.
  std::string ExchangeCount(std::string_view bytes, size_t count) {
    const size_t from = line_.received.size();
    modem_.OnComputerBytes(bytes);
    RunUntil([&] { return line_.received.size() >= from + count; });
    return line_.received.substr(from);
  }

  // Sends and lets the modem work for `ms` (unscaled) of wall time.
  std::string SendAndWait(std::string_view bytes, int ms) {
    const size_t from = line_.received.size();
    modem_.OnComputerBytes(bytes);
    loop_.RunFor(std::chrono::milliseconds(ms));
    return line_.received.substr(from);
  }

  bool RunUntil(const std::function<bool()>& done, int max_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.RunFor(std::chrono::milliseconds(2));
    }
    return true;
  }

  void SetFormat(uint32_t baud, int bits = 8, Parity parity = Parity::kNone) {
    modem_.OnComputerFormat({baud, bits, parity, StopBits::kOne});
  }
  void SetDtr(bool on) {
    control_.dtr = on;
    modem_.OnComputerControl(control_);
  }
  void SetRts(bool on) {
    control_.rts = on;
    modem_.OnComputerControl(control_);
  }

  // The driver's way into a quiet, verbose modem with numeric errors.
  void QuietVerbose() {
    SendAndWait(
        "\x03"
        "ATH;E0;Q1;V1;+CMEE=1\r",
        30);
  }

  ModemScenario scenario_;
  EventLoop loop_;
  RecordingLine line_;
  RecordingEvents events_;
  Modem modem_;
  ComputerControl control_;
};

}  // namespace modemsim
