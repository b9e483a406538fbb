#pragma once
// One computer's connection to the network serial line, without the socket: telnet
// option negotiation, the COM-PORT-OPTION commands and their answers, modem-state
// notifications and the data both ways. Bytes from the client go in through Receive();
// everything for the client collects in output(), which the server writes out.

#include <array>
#include <cstdint>
#include <string_view>

#include "tools/modem-sim/line.h"
#include "tools/modem-sim/output_queue.h"
#include "tools/modem-sim/telnet_codec.h"

namespace modemsim {

// What the server answers to a SIGNATURE request.
inline constexpr std::string_view kRfc2217Signature = "modem-sim";

class Rfc2217Session {
 public:
  // Queues the server's offers: BINARY, SGA and COM-PORT-OPTION, both ways. The line
  // starts in the default format, DTR and RTS on, no flow control, every
  // modem-state change notified (mask 0xFF).
  Rfc2217Session(LineListener& listener, const ModemSignals& signals);

  // Tells the listener the format and the control in force, so that it need not guess
  // them for a new computer; after that it hears of changes only.
  void ReportSettings();

  // Bytes from the client: data goes to the listener at once, commands are answered.
  void Receive(std::string_view wire);

  // Bytes from the modem to the computer.
  void Send(std::string_view data);

  // The modem's lines. A change is notified when COM-PORT-OPTION is on and the
  // modem-state mask lets some of it through.
  void SetSignals(const ModemSignals& signals);

  OutputQueue& output() { return output_; }
  const LineFormat& format() const { return format_; }
  const ComputerControl& control() const { return control_; }

 private:
  // Where one side of an option stands. The server never withdraws an option on its
  // own, so "want no" never arises.
  enum class OptionState : uint8_t { kNo, kYes, kWantYes };
  struct OptionSides {
    OptionState us = OptionState::kNo;   // what we do (WILL/WONT from us)
    OptionState him = OptionState::kNo;  // what the client does (WILL/WONT from it)
  };

  void Request(uint8_t verb, uint8_t option);
  void Negotiate(uint8_t verb, uint8_t option);
  void AnnounceModemStateOnce();

  void HandleComPort(uint8_t command, std::string_view value);
  void SetBaudrate(std::string_view value);
  void SetDatasize(std::string_view value);
  void SetParity(std::string_view value);
  void SetStopsize(std::string_view value);
  void SetControl(std::string_view value);
  void PurgeData(std::string_view value);
  void Reply(uint8_t command, std::string_view value);
  void ReplyByte(uint8_t command, uint8_t value);
  void ChangeFormat(const LineFormat& format);
  void ChangeControl();

  uint8_t ModemStateBits() const;
  bool ComPortOn() const;

  LineListener& listener_;
  telnet::Decoder decoder_;
  OutputQueue output_;
  std::array<OptionSides, 256> options_{};
  bool com_port_used_ = false;  // a COM-PORT-OPTION command came, agreed or not
  bool modem_state_announced_ = false;

  LineFormat format_;
  ComputerControl control_;
  ComputerControl reported_control_;  // what the listener last heard
  uint8_t outbound_flow_ = telnet::kControlNoFlow;
  uint8_t inbound_flow_ = telnet::kControlInboundNoFlow;
  bool break_on_ = false;
  uint8_t linestate_mask_ = 0xFF;
  uint8_t modemstate_mask_ = 0xFF;
  ModemSignals signals_;
};

}  // namespace modemsim
