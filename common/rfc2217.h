#pragma once
// The numbers of the network serial line protocol: telnet (RFC 854) with its
// COM-PORT-OPTION (RFC 2217). The driver's client and modem-sim's server share these;
// each keeps its own coding logic.

#include <cstdint>

namespace common::rfc2217 {

// Telnet commands (RFC 854).
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// Telnet options.
inline constexpr std::uint8_t kBinary = 0;           // RFC 856
inline constexpr std::uint8_t kEcho = 1;             // RFC 857
inline constexpr std::uint8_t kSuppressGoAhead = 3;  // RFC 858
inline constexpr std::uint8_t kComPortOption = 44;   // RFC 2217

// COM-PORT-OPTION commands as the client sends them; the server's answers and
// notifications carry the same command plus kServerOffset.
inline constexpr std::uint8_t kSignature = 0;
inline constexpr std::uint8_t kSetBaudrate = 1;
inline constexpr std::uint8_t kSetDatasize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopsize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLinestate = 6;
inline constexpr std::uint8_t kNotifyModemstate = 7;
inline constexpr std::uint8_t kFlowcontrolSuspend = 8;
inline constexpr std::uint8_t kFlowcontrolResume = 9;
inline constexpr std::uint8_t kSetLinestateMask = 10;
inline constexpr std::uint8_t kSetModemstateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SET-PARITY and SET-STOPSIZE (0 asks for the current value).
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kParityMark = 4;
inline constexpr std::uint8_t kParitySpace = 5;
inline constexpr std::uint8_t kStopsize1 = 1;
inline constexpr std::uint8_t kStopsize2 = 2;
inline constexpr std::uint8_t kStopsize15 = 3;

// Values of SET-CONTROL. Flow control values set outbound (and inbound) flow control.
inline constexpr std::uint8_t kControlRequestFlow = 0;
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlXonXoffFlow = 2;
inline constexpr std::uint8_t kControlHardwareFlow = 3;
inline constexpr std::uint8_t kControlRequestBreak = 4;
inline constexpr std::uint8_t kControlBreakOn = 5;
inline constexpr std::uint8_t kControlBreakOff = 6;
inline constexpr std::uint8_t kControlRequestDtr = 7;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRequestRts = 10;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;
inline constexpr std::uint8_t kControlRequestInboundFlow = 13;
inline constexpr std::uint8_t kControlInboundNoFlow = 14;
inline constexpr std::uint8_t kControlInboundXonXoffFlow = 15;
inline constexpr std::uint8_t kControlInboundHardwareFlow = 16;
inline constexpr std::uint8_t kControlDcdFlow = 17;
inline constexpr std::uint8_t kControlDtrFlow = 18;
inline constexpr std::uint8_t kControlDsrFlow = 19;

// Values of PURGE-DATA: what the server's port received; what the client sent, not yet
// on the port; both.
inline constexpr std::uint8_t kPurgeReceiveBuffer = 1;
inline constexpr std::uint8_t kPurgeTransmitBuffer = 2;
inline constexpr std::uint8_t kPurgeBothBuffers = 3;

// Bits of NOTIFY-MODEMSTATE and SET-MODEMSTATE-MASK.
inline constexpr std::uint8_t kModemstateCd = 0x80;
inline constexpr std::uint8_t kModemstateRi = 0x40;
inline constexpr std::uint8_t kModemstateDsr = 0x20;
inline constexpr std::uint8_t kModemstateCts = 0x10;
inline constexpr std::uint8_t kModemstateDeltaCd = 0x08;
inline constexpr std::uint8_t kModemstateRiTrailingEdge = 0x04;
inline constexpr std::uint8_t kModemstateDeltaDsr = 0x02;
inline constexpr std::uint8_t kModemstateDeltaCts = 0x01;

}  // namespace common::rfc2217
