#pragma once
// The telnet layer of the network serial line (telnet with COM-PORT-OPTION, RFC 2217):
// a decoder for the byte stream a client sends and encoders for what the server sends.
// Pure functions over bytes; the line server does the I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim::telnet {

// Telnet commands (RFC 854).
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

// Telnet options.
inline constexpr uint8_t kBinary = 0;  // RFC 856
inline constexpr uint8_t kEcho = 1;    // RFC 857
inline constexpr uint8_t kSga = 3;     // suppress go-ahead, RFC 858
inline constexpr uint8_t kComPortOption = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers with the same
// command plus kServerOffset.
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudrate = 1;
inline constexpr uint8_t kSetDatasize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopsize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLinestate = 6;
inline constexpr uint8_t kNotifyModemstate = 7;
inline constexpr uint8_t kFlowcontrolSuspend = 8;
inline constexpr uint8_t kFlowcontrolResume = 9;
inline constexpr uint8_t kSetLinestateMask = 10;
inline constexpr uint8_t kSetModemstateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

// Values of SET-PARITY and SET-STOPSIZE (0 asks for the current value).
inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;
inline constexpr uint8_t kParityMark = 4;
inline constexpr uint8_t kParitySpace = 5;
inline constexpr uint8_t kStopsize1 = 1;
inline constexpr uint8_t kStopsize2 = 2;
inline constexpr uint8_t kStopsize15 = 3;

// Values of SET-CONTROL.
inline constexpr uint8_t kControlRequestFlow = 0;
inline constexpr uint8_t kControlNoFlow = 1;
inline constexpr uint8_t kControlXonXoffFlow = 2;
inline constexpr uint8_t kControlHardwareFlow = 3;
inline constexpr uint8_t kControlRequestBreak = 4;
inline constexpr uint8_t kControlBreakOn = 5;
inline constexpr uint8_t kControlBreakOff = 6;
inline constexpr uint8_t kControlRequestDtr = 7;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlDtrOff = 9;
inline constexpr uint8_t kControlRequestRts = 10;
inline constexpr uint8_t kControlRtsOn = 11;
inline constexpr uint8_t kControlRtsOff = 12;
inline constexpr uint8_t kControlRequestInboundFlow = 13;
inline constexpr uint8_t kControlInboundNoFlow = 14;
inline constexpr uint8_t kControlInboundXonXoffFlow = 15;
inline constexpr uint8_t kControlInboundHardwareFlow = 16;
inline constexpr uint8_t kControlDcdFlow = 17;
inline constexpr uint8_t kControlDtrFlow = 18;
inline constexpr uint8_t kControlDsrFlow = 19;

// Values of PURGE-DATA.
inline constexpr uint8_t kPurgeReceiveBuffer = 1;   // what the port received, not yet sent on
inline constexpr uint8_t kPurgeTransmitBuffer = 2;  // what the client sent, not yet on the port
inline constexpr uint8_t kPurgeBothBuffers = 3;

// Bits of NOTIFY-MODEMSTATE and SET-MODEMSTATE-MASK.
inline constexpr uint8_t kModemstateCd = 0x80;
inline constexpr uint8_t kModemstateRi = 0x40;
inline constexpr uint8_t kModemstateDsr = 0x20;
inline constexpr uint8_t kModemstateCts = 0x10;
inline constexpr uint8_t kModemstateDeltaCd = 0x08;
inline constexpr uint8_t kModemstateRiTrailingEdge = 0x04;
inline constexpr uint8_t kModemstateDeltaDsr = 0x02;
inline constexpr uint8_t kModemstateDeltaCts = 0x01;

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
