#pragma once
// The modem's serial line as a network serial port (telnet with COM-PORT-OPTION) on
// 127.0.0.1. One computer at a time: a second connection while one is attached is
// closed at once. The computer's baud rate, byte format, DTR, RTS and flow control
// reach the listener; the modem's DSR, DCD, CTS and RI go to the computer as
// NOTIFY-MODEMSTATE.

#include <cstdint>
#include <memory>
#include <string_view>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/line.h"
#include "tools/modem-sim/unique_fd.h"

namespace modemsim {

class Rfc2217Server : public Line {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port, see port()). Throws
  // std::runtime_error, naming the address, when it cannot listen.
  Rfc2217Server(EventLoop& loop, LineListener& listener, uint16_t port = 0);
  ~Rfc2217Server() override;
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  uint16_t port() const { return port_; }
  bool attached() const { return client_ != nullptr; }

  // Dropped while no computer is attached, as on a real line.
  void SendToComputer(std::string_view bytes) override;
  // Kept while no computer is attached; a computer that attaches is told the state.
  void SetSignals(const ModemSignals& signals) override;
  // Closes the attached computer's socket; the next connection is taken as usual.
  void Disconnect() override;

 private:
  struct Client;

  void Accept();
  // Reads what the computer sent; false when nothing was waiting or it went away.
  bool ReadClient();
  void Flush();
  void Detach();

  EventLoop& loop_;
  LineListener& listener_;
  UniqueFd listen_fd_;
  uint16_t port_ = 0;
  ModemSignals signals_;
  std::unique_ptr<Client> client_;
};

}  // namespace modemsim
