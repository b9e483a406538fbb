#pragma once
// The telnet layer of the network serial line (telnet with COM-PORT-OPTION, RFC 2217):
// a decoder for the byte stream a client sends and encoders for what the server sends.
// Pure functions over bytes; the line server does the I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/rfc2217.h"

namespace modemsim::telnet {

// The protocol numbers (kIac, kComPortOption, kSetBaudrate, ...).
using namespace common::rfc2217;

// The longest subnegotiation value kept; the rest of a longer one is dropped. No
// COM-PORT-OPTION value comes near it (a signature text is the only variable one).
inline constexpr size_t kMaxSubnegotiation = 256;

// One thing the peer sent.
struct Event {
  enum class Kind {
    kData,     // `bytes`: data, IAC IAC already undoubled
    kOption,   // `code`: WILL, WONT, DO or DONT; `option`: the option
    kComPort,  // `code`: COM-PORT-OPTION command; `bytes`: its value
    kCommand,  // `code`: another telnet command (NOP, AYT, ...), which the server ignores
  };
  Kind kind = Kind::kData;
  uint8_t code = 0;
  uint8_t option = 0;
  std::string bytes;
  bool operator==(const Event&) const = default;
};

Event DataEvent(std::string_view bytes);
Event OptionEvent(uint8_t verb, uint8_t option);
Event ComPortEvent(uint8_t command, std::string_view value);
Event CommandEvent(uint8_t command);

// Turns the stream from the peer into events. Commands may be split anywhere across
// calls. Subnegotiations of other options than COM-PORT-OPTION are skipped, as are
// COM-PORT-OPTION frames without a command byte.
class Decoder {
 public:
  // Appends the events in `wire` to `events`. Data up to a command, and the data at the
  // end of `wire`, come out at once as one data event each.
  void Feed(std::string_view wire, std::vector<Event>& events);

 private:
  enum class State {
    kData,
    kIacSeen,
    kNegotiate,  // WILL/WONT/DO/DONT seen, the option follows
    kSbOption,   // IAC SB seen, the option follows
    kSb,
    kSbIacSeen,
  };

  void Command(uint8_t byte, std::string& data, std::vector<Event>& events);
  void EndSubnegotiation(std::string& data, std::vector<Event>& events);
  void AppendToSubnegotiation(char byte);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  uint8_t sb_option_ = 0;
  std::string sb_;
};

// `data` with every IAC doubled.
std::string EncodeData(std::string_view data);
// IAC `verb` `option`.
std::string EncodeOption(uint8_t verb, uint8_t option);
// IAC SB COM-PORT-OPTION `command` `value` IAC SE, with IAC in the value doubled.
std::string EncodeComPort(uint8_t command, std::string_view value);
// The server's NOTIFY-MODEMSTATE with `state`.
std::string EncodeModemState(uint8_t state);

// A 32-bit value in network byte order, as SET-BAUDRATE carries it.
std::string BigEndian32(uint32_t value);
// The value of `bytes` in network byte order (of its first four bytes at most).
uint32_t ReadBigEndian32(std::string_view bytes);

}  // namespace modemsim::telnet
