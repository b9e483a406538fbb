#pragma once
// The telnet layer of a network serial port (telnet with COM-PORT-OPTION) as the
// client speaks it: a byte-at-a-time decoder for what the server sends, encoders for
// what the client sends, and the reading of the server's COM-PORT-OPTION reports.
// Pure functions over bytes; posix/rfc2217_device.cpp does the socket I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/rfc2217.h"
#include "dialvane/serial/port_settings.h"

namespace dialvane::rfc2217 {

// The protocol numbers (kIac, kComPortOption, kSetBaudrate, ...).
using namespace common::rfc2217;

// The longest subnegotiation (option byte excluded) the decoder keeps. No
// COM-PORT-OPTION frame comes near it; a longer one is dropped whole.
inline constexpr std::size_t kMaxSubnegotiation = 256;

// Turns the byte stream from the server into data bytes, option negotiations,
// completed subnegotiations and other telnet commands, one byte at a time, so that
// anything may be split anywhere across reads.
class TelnetDecoder {
 public:
  enum class State : std::uint8_t {
    kData,
    kIac,                   // IAC seen
    kNegotiation,           // IAC WILL/WONT/DO/DONT seen, the option follows
    kSubnegotiationOption,  // IAC SB seen, the option follows
    kSubnegotiation,        // inside IAC SB <option> ... IAC SE
    kSubnegotiationIac,     // IAC seen inside a subnegotiation
  };

  struct Output {
    enum class Kind : std::uint8_t {
      kNothing,         // the byte belongs to something not complete yet
      kData,            // `byte`: a data byte (IAC IAC gives 0xFF)
      kNegotiation,     // `byte`: WILL, WONT, DO or DONT; `option`
      kSubnegotiation,  // `option`; the value is subnegotiation() until the next Feed
      kCommand,         // `byte`: any other command after IAC (NOP, GA, ...)
    };
    Kind kind = Kind::kNothing;
    std::uint8_t byte = 0;
    std::uint8_t option = 0;
  };

  Output Feed(std::uint8_t byte);

  // The bytes between IAC SB <option> and IAC SE of the subnegotiation Feed just
  // reported, with IAC IAC undoubled.
  std::span<const std::uint8_t> subnegotiation() const {
    return std::span<const std::uint8_t>(value_.data(), value_size_);
  }
  State state() const { return state_; }

 private:
  Output AfterIac(std::uint8_t byte);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t option_ = 0;
  bool overflow_ = false;
  std::size_t value_size_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> value_{};
};

// What a COM-PORT-OPTION subnegotiation from the server says.
struct ServerReport {
  enum class Kind : std::uint8_t {
    kSignature,  // `text`
    kBaudrate,   // `value`
    kDatasize,   // `value` (the one value byte, as for the rest below)
    kParity,
    kStopsize,
    kControl,
    kLinestate,
    kModemstate,
    kFlowcontrolSuspend,  // no value
    kFlowcontrolResume,   // no value
    kLinestateMask,
    kModemstateMask,
    kPurgeData,
    kUnknown,    // a command the server side does not send
    kMalformed,  // no command byte, or too short a value
  };
  Kind kind = Kind::kMalformed;
  std::uint32_t value = 0;
  std::span<const std::uint8_t> text;  // points into the frame given to ParseServerReport
};

// `frame` is a COM-PORT-OPTION subnegotiation without its option byte: the command
// and its value. Values longer than their command needs are read from their start
// (some servers pad the baud rate with zeros); shorter ones are malformed.
ServerReport ParseServerReport(std::span<const std::uint8_t> frame);

// Appends `data` to `wire` with every IAC doubled.
void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& wire);
// The number of bytes `data` takes on the wire.
std::size_t EscapedSize(std::span<const std::uint8_t> data);

// IAC `verb` `option`.
std::vector<std::uint8_t> EncodeNegotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION `command` `value` IAC SE, with IAC in the value doubled.
std::vector<std::uint8_t> EncodeComPortCommand(std::uint8_t command,
                                               std::span<const std::uint8_t> value);
// A command with a one-byte value.
std::vector<std::uint8_t> EncodeComPortCommand(std::uint8_t command, std::uint8_t value);
// SET-BAUDRATE with the rate in network byte order.
std::vector<std::uint8_t> EncodeSetBaudrate(std::uint32_t baud_rate);

std::uint8_t ParityCode(Parity parity);
std::uint8_t StopsizeCode(StopBits stop_bits);

// The modem lines a NOTIFY-MODEMSTATE value reports (delta bits aside).
ModemStatus ModemStatusFromBits(std::uint8_t bits);

}  // namespace dialvane::rfc2217
