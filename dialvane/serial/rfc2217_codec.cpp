/*
 * Implements the byte-level telnet layer. TelnetDecoder is a state machine fed one byte per call;
 * it yields data, negotiations or commands, or a completed subnegotiation held in its fixed value
 * buffer. ParseServerReport reads a COM-PORT-OPTION frame from that buffer into a ServerReport.
 * The encoders build the client's frames with IAC doubled in values, and the code helpers map
 * settings enums and modem-state bits to protocol values.
 */
#include "dialvane/serial/rfc2217_codec.h"

namespace dialvane::rfc2217 {

// Each state either returns an Output or breaks to the value-storing tail at the end, which only
// the subnegotiation states reach.
TelnetDecoder::Output TelnetDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
        return {};
      }
      return {Output::Kind::kData, byte, 0};

    case State::kIac:
      return AfterIac(byte);

    case State::kNegotiation:
      state_ = State::kData;
      return {Output::Kind::kNegotiation, verb_, byte};

    // Starting a frame clears the previous value and the overflow flag.
    case State::kSubnegotiationOption:
      option_ = byte;
      value_size_ = 0;
      overflow_ = false;
      state_ = State::kSubnegotiation;
      return {};

    case State::kSubnegotiation:
      if (byte == kIac) {
        state_ = State::kSubnegotiationIac;
        return {};
      }
      break;  // a value byte, kept below

    case State::kSubnegotiationIac:
      if (byte == kSe) {
        state_ = State::kData;
        // An overlong frame is swallowed with no output, so callers never see a truncated value.
        if (overflow_) return {};
        return {Output::Kind::kSubnegotiation, 0, option_};
      }
      if (byte != kIac) {
        // Only IAC SE and IAC IAC belong inside a subnegotiation. Anything else means
        // the frame was broken (a peer that forgot to double an IAC in a value): drop
        // it and read the byte as the command it is, so the stream is back in step at
        // the next command at the latest.
        value_size_ = 0;
        return AfterIac(byte);
      }
      state_ = State::kSubnegotiation;
      break;  // IAC IAC: a value byte 0xFF
  }

  // Bytes past kMaxSubnegotiation are not kept; the flag makes the closing IAC SE discard the
  // whole frame.
  if (value_size_ < value_.size()) {
    value_[value_size_++] = byte;
  } else {
    overflow_ = true;
  }
  return {};
}

// Serves both the kIac state and a stray IAC inside a subnegotiation. IAC IAC yields data 0xFF,
// the four verbs and SB wait for an option byte, and any other byte is reported as a command.
TelnetDecoder::Output TelnetDecoder::AfterIac(std::uint8_t byte) {
  switch (byte) {
    case kIac:
      state_ = State::kData;
      return {Output::Kind::kData, kIac, 0};
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = byte;
      state_ = State::kNegotiation;
      return {};
    case kSb:
      state_ = State::kSubnegotiationOption;
      return {};
    default:
      state_ = State::kData;
      return {Output::Kind::kCommand, byte, 0};
  }
}

namespace {

// Server reports carry the client's command number plus kServerOffset; each known one maps to its
// report kind, and the rest map to kUnknown.
ServerReport::Kind KindOf(std::uint8_t command) {
  switch (command) {
    case kServerOffset + kSignature:
      return ServerReport::Kind::kSignature;
    case kServerOffset + kSetBaudrate:
      return ServerReport::Kind::kBaudrate;
    case kServerOffset + kSetDatasize:
      return ServerReport::Kind::kDatasize;
    case kServerOffset + kSetParity:
      return ServerReport::Kind::kParity;
    case kServerOffset + kSetStopsize:
      return ServerReport::Kind::kStopsize;
    case kServerOffset + kSetControl:
      return ServerReport::Kind::kControl;
    case kServerOffset + kNotifyLinestate:
      return ServerReport::Kind::kLinestate;
    case kServerOffset + kNotifyModemstate:
      return ServerReport::Kind::kModemstate;
    case kServerOffset + kFlowcontrolSuspend:
      return ServerReport::Kind::kFlowcontrolSuspend;
    case kServerOffset + kFlowcontrolResume:
      return ServerReport::Kind::kFlowcontrolResume;
    case kServerOffset + kSetLinestateMask:
      return ServerReport::Kind::kLinestateMask;
    case kServerOffset + kSetModemstateMask:
      return ServerReport::Kind::kModemstateMask;
    case kServerOffset + kPurgeData:
      return ServerReport::Kind::kPurgeData;
    default:
      return ServerReport::Kind::kUnknown;
  }
}

}  // namespace

ServerReport ParseServerReport(std::span<const std::uint8_t> frame) {
  ServerReport report;
  // An empty frame keeps the default kind, kMalformed.
  if (frame.empty()) return report;
  report.kind = KindOf(frame[0]);
  const std::span<const std::uint8_t> value = frame.subspan(1);
  switch (report.kind) {
    case ServerReport::Kind::kSignature:
      // The text is a span into frame, so it stays valid only as long as the frame's storage does.
      report.text = value;
      break;
    case ServerReport::Kind::kBaudrate:
      // A value shorter than four bytes gives a default, malformed report, and bytes after the
      // fourth are ignored; for example, 00 00 25 80 reads as 9600.
      if (value.size() < 4) return ServerReport{};
      report.value = static_cast<std::uint32_t>(value[0]) << 24 |
                     static_cast<std::uint32_t>(value[1]) << 16 |
                     static_cast<std::uint32_t>(value[2]) << 8 | value[3];
      break;
    case ServerReport::Kind::kFlowcontrolSuspend:
    case ServerReport::Kind::kFlowcontrolResume:
    case ServerReport::Kind::kUnknown:
      break;
    default:
      // Every other known report needs one value byte and uses only the first.
      if (value.empty()) return ServerReport{};
      report.value = value[0];
      break;
  }
  return report;
}

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& wire) {
  for (const std::uint8_t byte : data) {
    wire.push_back(byte);
    if (byte == kIac) wire.push_back(kIac);
  }
}

// Counts what AppendEscaped would add: for {0x41, 0xFF} that is 3.
std::size_t EscapedSize(std::span<const std::uint8_t> data) {
  std::size_t size = data.size();
  for (const std::uint8_t byte : data) {
    if (byte == kIac) ++size;
  }
  return size;
}

std::vector<std::uint8_t> EncodeNegotiation(std::uint8_t verb, std::uint8_t option) {
  return {kIac, verb, option};
}

std::vector<std::uint8_t> EncodeComPortCommand(std::uint8_t command,
                                               std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> wire = {kIac, kSb, kComPortOption, command};
  AppendEscaped(value, wire);
  wire.push_back(kIac);
  wire.push_back(kSe);
  return wire;
}

std::vector<std::uint8_t> EncodeComPortCommand(std::uint8_t command, std::uint8_t value) {
  return EncodeComPortCommand(command, std::span<const std::uint8_t>(&value, 1));
}

// Splits the rate most significant byte first: 115200 gives 00 01 C2 00.
std::vector<std::uint8_t> EncodeSetBaudrate(std::uint32_t baud_rate) {
  const std::uint8_t value[4] = {
      static_cast<std::uint8_t>(baud_rate >> 24), static_cast<std::uint8_t>(baud_rate >> 16),
      static_cast<std::uint8_t>(baud_rate >> 8), static_cast<std::uint8_t>(baud_rate)};
  return EncodeComPortCommand(kSetBaudrate, value);
}

std::uint8_t ParityCode(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return kParityNone;
    case Parity::kOdd:
      return kParityOdd;
    case Parity::kEven:
      return kParityEven;
    case Parity::kMark:
      return kParityMark;
    case Parity::kSpace:
      return kParitySpace;
  }
  // Reached only for a value outside the enum, and falls back to no parity.
  return kParityNone;
}

std::uint8_t StopsizeCode(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return kStopsize1;
    case StopBits::kTwo:
      return kStopsize2;
    case StopBits::kOneAndHalf:
      return kStopsize15;
  }
  // Reached only for a value outside the enum, and falls back to one stop bit.
  return kStopsize1;
}

// Only the four line bits are read; known marks the result as coming from a report.
ModemStatus ModemStatusFromBits(std::uint8_t bits) {
  ModemStatus status;
  status.cts = (bits & kModemstateCts) != 0;
  status.dsr = (bits & kModemstateDsr) != 0;
  status.ring = (bits & kModemstateRi) != 0;
  status.dcd = (bits & kModemstateCd) != 0;
  status.known = true;
  return status;
}

}  // namespace dialvane::rfc2217
