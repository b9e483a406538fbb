#pragma once
// The settings of a serial line and the state of its modem lines, in the terms the
// port layer speaks: the computer's side of the line as a device control block holds
// it. Backends apply what their device can carry and keep the rest as given, so that
// reading the settings back always answers what was last set.

#include <cstddef>
#include <cstdint>

namespace dialvane {

enum class Parity : std::uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum class StopBits : std::uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };
// How the computer drives RTS: held off, held on, raised while it can take input
// (handshake), or raised while it sends (toggle).
enum class RtsControl : std::uint8_t { kOff = 0, kOn = 1, kHandshake = 2, kToggle = 3 };
enum class DtrControl : std::uint8_t { kOff = 0, kOn = 1, kHandshake = 2 };

struct PortSettings {
  std::uint32_t baud_rate = 9600;
  std::uint8_t data_bits = 8;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  RtsControl rts_control = RtsControl::kOn;
  DtrControl dtr_control = DtrControl::kOn;
  // Output waits while CTS is off.
  bool cts_output_flow = false;
  // Output waits while DSR is off.
  bool dsr_output_flow = false;
  // Input is thrown away while DSR is off.
  bool dsr_sensitivity = false;
  bool binary = true;
  bool parity_check = false;
  bool continue_after_xoff = true;
  bool xon_xoff_output = false;
  bool xon_xoff_input = false;
  bool replace_errors = false;
  bool strip_nulls = false;
  bool abort_on_error = false;
  std::uint8_t error_character = 0;
  std::uint8_t event_character = 0;
  std::uint8_t xon_character = 0x11;
  std::uint8_t xoff_character = 0x13;
  std::uint8_t end_of_file_character = 0x1A;
  std::uint16_t xon_limit = 2048;
  std::uint16_t xoff_limit = 512;

  friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// The modem's lines as the computer sees them. A device that has no modem lines (a
// pseudo-terminal) or has not reported them yet answers with `known` false and every
// line off; output flow control then holds nothing back.
struct ModemStatus {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool dcd = false;
  bool known = false;

  friend bool operator==(const ModemStatus&, const ModemStatus&) = default;
};

// A change of the lines in the middle of received data: the lines were `status` from
// the data's byte `offset` on.
struct LineChange {
  std::size_t offset = 0;
  ModemStatus status;

  friend bool operator==(const LineChange&, const LineChange&) = default;
};

}  // namespace dialvane
