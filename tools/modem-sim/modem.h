#pragma once
// The virtual GSM modem: its own interface settings apart from the computer's, the AT
// command set the driver uses, data calls to the scenario's stations, and the SMS
// service. It reacts to the line server's events and answers through the Line.

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/modem-sim/at_command.h"
#include "tools/modem-sim/call_pacer.h"
#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/event_sink.h"
#include "tools/modem-sim/garble.h"
#include "tools/modem-sim/line.h"
#include "tools/modem-sim/scenario.h"
#include "tools/modem-sim/sms_service.h"
#include "tools/modem-sim/station.h"

namespace modemsim {

class Modem : public LineListener, private StationLink {
 public:
  Modem(const ModemScenario& scenario, EventLoop& loop, EventSink& events);
  ~Modem() override;

  // The line server the modem answers through; set once, before the loop runs.
  void Attach(Line& line);

  void OnComputerBytes(std::string_view bytes) override;
  void OnComputerFormat(const LineFormat& format) override;
  void OnComputerControl(const ComputerControl& control) override;
  void OnComputerAttached(bool attached) override;

  // A line that carries no rate or byte format (a pty): the computer's side is taken
  // to match the modem's own, whatever that is.
  void AssumeMatchingComputer() { assume_matching_ = true; }

  // The modem's own rate and byte format (+IPR, +ICF).
  LineFormat ModemFormat() const;
  ModemSignals signals() const { return signals_; }

 private:
  // Everything &W stores and Z and &F restore.
  struct Settings {
    bool echo = true;
    bool quiet = false;
    bool verbose = true;
    int dcd_mode = 1;  // &C
    int dtr_mode = 2;  // &D
    int dsr_mode = 1;  // &S: 1 is DSR on while a data call stands, 0 always on
    int cmee = 0;
    uint32_t ipr = 115200;
    int icf_format = 3;
    int icf_parity = 4;
    int ifc_dce_by_dte = 2;
    int ifc_dte_by_dce = 2;
    std::map<std::string, std::string> values;  // other settings, as set
    std::map<std::string, std::string> wbhv;    // +WBHV mode -> value
  };
  enum class State { kCommand, kTextEntry, kDialling, kOnline, kOnlineCommand, kRestarting };

  // A reply waiting to go out, in order, each after its delay.
  struct Pending {
    std::chrono::milliseconds delay{0};
    std::function<void()> before;  // runs right before the bytes go out
    std::string bytes;
    LineFormat format;
    std::function<void()> after;  // runs once the bytes are out
    uint64_t call = 0;            // a call's progress: dropped once that call has ended
  };

  // StationLink
  void SendToDriver(std::string_view bytes) override;
  void HangUp() override;
  EventLoop& loop() override { return loop_; }
  EventSink& events() override { return events_; }
  const std::string& number() const override { return call_number_; }

  void OnCommandByte(char c);
  void RunCommandLine(const std::string& after_at);
  AtReply Execute(const AtCommand& command);
  std::optional<AtReply> ExecuteBasic(const AtCommand& command);
  std::optional<AtReply> ExecuteExtended(const AtCommand& command);
  void Dial(const std::string& dial_string);
  void ConnectCall(const NumberScenario& number);
  void EndCall(const char* by, bool report_no_carrier);
  // The scenario's modem faults that begin with dial `dial` (0: power-on, without events).
  void StartModemFaults(int dial);
  // A call's bytes from the station, as the line carries them: the call's faults
  // strike between the bytes they are set after.
  void SendCallBytes(std::string_view bytes);
  void StrikeDueCallFaults();

  std::string FormatInfo(const std::vector<std::string>& lines) const;
  std::string FormatFinal(const AtReply& reply) const;
  std::string FormatResult(const std::string& verbose_text, int numeric_code) const;

  void Queue(Pending pending);
  void SendNextPending();
  void Transmit(std::string_view bytes, const LineFormat& format);
  // +IFC=2,x with the computer's RTS off: nothing goes out.
  bool OutputHeld() const;
  // Sends what was held once the hold is gone, and holds or releases a call's data.
  void FlushHeld();
  void UpdateSignals();
  void Restart();

  const ModemScenario& scenario_;
  EventLoop& loop_;
  EventSink& events_;
  Line* line_ = nullptr;
  SmsService sms_;

  Settings factory_;
  Settings profile_;
  Settings settings_;
  State state_ = State::kCommand;

  LineFormat ComputerFormat() const { return assume_matching_ ? ModemFormat() : computer_format_; }

  LineFormat computer_format_;
  bool assume_matching_ = false;
  ComputerControl computer_control_;
  bool attached_ = false;
  ModemSignals signals_;
  bool lines_held_ = false;
  EventLoop::TimerId hold_timer_ = 0;

  std::string command_line_;
  bool in_command_ = false;  // "AT" seen
  char last_char_ = 0;

  std::deque<Pending> pending_;
  EventLoop::TimerId pending_timer_ = 0;
  std::string held_output_;  // output held while the computer's RTS is off
  LineFormat held_format_;

  std::string call_number_;
  std::unique_ptr<Station> station_;
  CallPacer pacer_;           // the station's bytes, at the call's line speed
  CallPacer upstream_pacer_;  // the computer's bytes to the station, likewise
  uint64_t call_generation_ = 0;
  bool call_dsr_ = true;

  // Faults (fault_scenario.h).
  bool silent_ = false;
  bool garbage_ = false;
  std::mt19937 garbage_random_{0x6A5B};
  int dials_ = 0;                       // of the run
  std::map<std::string, int> calls_;    // per number, of the run
  int call_index_ = 0;                  // of the call that stands, for its number
  std::vector<CallFault> call_faults_;  // still to strike in this call, soonest first
  uint64_t call_bytes_out_ = 0;         // the station's bytes gone out in this call
};

}  // namespace modemsim
