#pragma once
// The serial line between the computer and the modem, as modem-sim sees it. The
// computer's side (baud rate, byte format, DTR, RTS) arrives from the line server
// (RFC 2217 or a pty); the modem drives DSR, DCD, CTS and RI and sends bytes back.

#include <cstdint>
#include <string_view>

namespace modemsim {

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits { kOne, kTwo, kOnePointFive };

// One side's byte format and rate.
struct LineFormat {
  uint32_t baud = 115200;
  int data_bits = 8;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool operator==(const LineFormat&) const = default;
};

// What the computer drives. `hardware_flow` is the computer's own RTS/CTS handshake
// (its RTS then follows its receive buffer, which we take as always ready).
struct ComputerControl {
  bool dtr = true;
  bool rts = true;
  bool hardware_flow = false;
  bool operator==(const ComputerControl&) const = default;
};

// What the modem drives.
struct ModemSignals {
  bool dsr = false;
  bool dcd = false;
  bool cts = false;
  bool ri = false;
  bool operator==(const ModemSignals&) const = default;
};

// The modem's view of the line server: implemented by the RFC 2217 server and by the
// pty line.
class Line {
 public:
  virtual ~Line() = default;
  // Bytes from the modem to the computer, already as the computer receives them.
  virtual void SendToComputer(std::string_view bytes) = 0;
  // The modem's output lines; the server reports changes to the computer.
  virtual void SetSignals(const ModemSignals& signals) = 0;
  // Closes the computer's connection to the line server, as a network serial server
  // that drops its client does; the computer may connect again. The listener hears
  // that the computer went away. A line without connections (a pty) keeps going.
  virtual void Disconnect() = 0;
};

// The line server's view of the modem.
class LineListener {
 public:
  virtual ~LineListener() = default;
  // Bytes the computer sent, as they left the computer (before any mismatch).
  virtual void OnComputerBytes(std::string_view bytes) = 0;
  // The computer changed its port's rate or byte format.
  virtual void OnComputerFormat(const LineFormat& format) = 0;
  // The computer changed DTR, RTS or its flow control.
  virtual void OnComputerControl(const ComputerControl& control) = 0;
  // A computer connected to the line server (true) or went away (false). A computer
  // that goes away drops DTR.
  virtual void OnComputerAttached(bool attached) = 0;
};

}  // namespace modemsim
