#pragma once
// The client's side of one connection to a network serial server, without the
// socket: what it asks for when the connection opens, how it answers the server's
// option negotiation, what the server's reports mean for the modem lines and for
// sending, and which commands the port driver's calls turn into. Bytes from the
// server go in through Receive(); everything for the server collects in output().
//
// Nothing here waits for an acknowledgement. Servers differ too much in what they
// answer: ser2net, for one, never acknowledges DTR and RTS changes on a device
// without modem lines, answers the state masks with notifications instead, and
// refuses COM-PORT-OPTION for its own side while it carries out every command. So
// every command is sent and taken as done; the server's answers are read and
// dropped, except the modem-state reports and the flow-control requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dialvane/serial/port_settings.h"
#include "dialvane/serial/rfc2217_codec.h"
#include "dialvane/serial/rfc2217_output.h"

namespace dialvane::rfc2217 {

class ClientSession {
 public:
  // Queues the opening: WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD, WILL
  // COM-PORT-OPTION, a modem-state mask for CTS, DSR, RI, DCD and their changes, and a
  // line-state mask of 0 (line errors are of no use to the driver).
  ClientSession();

  // Decodes bytes from the server: data goes to `data`, option requests are answered,
  // reports are taken note of. A modem-state report that changes the lines is also
  // noted with its place in `data`, for TakeLineChanges().
  void Receive(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& data);
  // The line changes noted since the last call, in order.
  std::vector<LineChange> TakeLineChanges() { return std::exchange(line_changes_, {}); }

  // Queues data for the server; answers how many of `bytes` were taken, fewer than
  // offered when the buffer is full. While the server has suspended the client's data
  // it is taken all the same and held back by Sendable().
  std::size_t Send(std::span<const std::uint8_t> bytes);

  void SetDtr(bool on);
  void SetRts(bool on);
  // Sends what differs from what the server was last told; the first call sends it all.
  void Apply(const PortSettings& settings);
  // Drops the queued data and asks the server to drop what it has not sent on yet.
  void PurgeOutput();
  // Asks the server to drop what its port received and has not sent yet.
  void PurgeInput();
  // Asks the server for the modem lines (NOTIFY-MODEMSTATE sent by the client).
  void AskForModemState();

  // All off and unknown until the first NOTIFY-MODEMSTATE.
  ModemStatus status() const { return status_; }
  bool suspended() const { return suspended_; }

  OutgoingBuffer& output() { return output_; }
  const OutgoingBuffer& output() const { return output_; }
  // What the socket can be given now: queued bytes, less data held back while the
  // server has suspended the client's data.
  std::span<const std::uint8_t> Sendable() const { return output_.Sendable(suspended_); }

 private:
  // Where one side of an option stands. The client never withdraws an option of its
  // own accord, so it never waits for a refusal.
  enum class OptionState : std::uint8_t { kNo, kYes, kWantYes };
  struct OptionSides {
    OptionState local = OptionState::kNo;   // what the client does (WILL/WONT from us)
    OptionState remote = OptionState::kNo;  // what the server does (WILL/WONT from it)
  };

  // What the server was last told, for sending only the changes.
  struct Told {
    std::optional<std::uint32_t> baud_rate;
    std::optional<std::uint8_t> datasize;
    std::optional<std::uint8_t> parity;
    std::optional<std::uint8_t> stopsize;
    std::optional<std::uint8_t> outbound_flow;
    std::optional<std::uint8_t> inbound_flow;
    std::optional<bool> dtr;
    std::optional<bool> rts;
  };

  void Request(std::uint8_t verb, std::uint8_t option);
  void Negotiate(std::uint8_t verb, std::uint8_t option);
  void TakeReport(std::span<const std::uint8_t> frame);
  void Command(const std::vector<std::uint8_t>& wire);
  void SendControl(std::uint8_t code);

  TelnetDecoder decoder_;
  OutgoingBuffer output_;
  std::array<OptionSides, 256> options_{};
  ModemStatus status_;
  std::vector<LineChange> line_changes_;
  bool suspended_ = false;
  Told told_;
};

}  // namespace dialvane::rfc2217
