#include "tools/modem-sim/rfc2217_session.h"

#include <optional>
#include <vector>

namespace modemsim {

using namespace telnet;

namespace {

bool Supported(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// The one value byte of a command; nullopt when the value is not one byte long.
std::optional<uint8_t> SingleByte(std::string_view value) {
  if (value.size() != 1) return std::nullopt;
  return static_cast<uint8_t>(value[0]);
}

uint8_t ParityCode(Parity parity) {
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
  return kParityNone;
}

std::optional<Parity> ParityFromCode(uint8_t code) {
  switch (code) {
    case kParityNone:
      return Parity::kNone;
    case kParityOdd:
      return Parity::kOdd;
    case kParityEven:
      return Parity::kEven;
    case kParityMark:
      return Parity::kMark;
    case kParitySpace:
      return Parity::kSpace;
    default:
      return std::nullopt;
  }
}

uint8_t StopsizeCode(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return kStopsize1;
    case StopBits::kTwo:
      return kStopsize2;
    case StopBits::kOnePointFive:
      return kStopsize15;
  }
  return kStopsize1;
}

std::optional<StopBits> StopBitsFromCode(uint8_t code) {
  switch (code) {
    case kStopsize1:
      return StopBits::kOne;
    case kStopsize2:
      return StopBits::kTwo;
    case kStopsize15:
      return StopBits::kOnePointFive;
    default:
      return std::nullopt;
  }
}

}  // namespace

Rfc2217Session::Rfc2217Session(LineListener& listener, const ModemSignals& signals)
    : listener_(listener), signals_(signals) {
  for (const uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
    Request(kWill, option);
    Request(kDo, option);
  }
}

void Rfc2217Session::ReportSettings() {
  listener_.OnComputerFormat(format_);
  listener_.OnComputerControl(control_);
}

void Rfc2217Session::Receive(std::string_view wire) {
  std::vector<Event> events;
  decoder_.Feed(wire, events);
  for (const Event& event : events) {
    switch (event.kind) {
      case Event::Kind::kData:
        // With hardware flow control a real port would hold these while the modem
        // holds CTS off. They are passed on all the same: the computer is expected to
        // honour CTS itself.
        //
        // Everything is taken as binary, also from a client that refused BINARY: the
        // modem's bytes are not text, and no client of this line speaks NVT.
        listener_.OnComputerBytes(event.bytes);
        break;
      case Event::Kind::kOption:
        Negotiate(event.code, event.option);
        break;
      case Event::Kind::kComPort:
        HandleComPort(event.code, event.bytes);
        break;
      case Event::Kind::kCommand:
        break;  // NOP, AYT, BREAK and the like mean nothing on this line
    }
  }
}

void Rfc2217Session::Send(std::string_view data) {
  output_.AppendData(EncodeData(data));
}

void Rfc2217Session::SetSignals(const ModemSignals& signals) {
  if (signals == signals_) return;
  uint8_t deltas = 0;
  if (signals.cts != signals_.cts) deltas |= kModemstateDeltaCts;
  if (signals.dsr != signals_.dsr) deltas |= kModemstateDeltaDsr;
  if (signals_.ri && !signals.ri) deltas |= kModemstateRiTrailingEdge;
  if (signals.dcd != signals_.dcd) deltas |= kModemstateDeltaCd;
  signals_ = signals;
  if (!ComPortOn()) return;
  // As the client's mask asks: the new state AND the mask is sent, unless it is zero.
  const uint8_t masked = (ModemStateBits() | deltas) & modemstate_mask_;
  if (masked != 0) output_.AppendProtocol(EncodeModemState(masked));
}

void Rfc2217Session::Request(uint8_t verb, uint8_t option) {
  OptionSides& sides = options_[option];
  OptionState& side = (verb == kWill || verb == kWont) ? sides.us : sides.him;
  side = OptionState::kWantYes;
  output_.AppendProtocol(EncodeOption(verb, option));
}

// Option negotiation in the manner of RFC 1143: a request is answered only when it
// changes the state, so that two sides asking at once never loop.
void Rfc2217Session::Negotiate(uint8_t verb, uint8_t option) {
  const bool asks_us = verb == kDo || verb == kDont;
  const bool positive = verb == kWill || verb == kDo;
  const uint8_t agree = asks_us ? kWill : kDo;
  const uint8_t refuse = asks_us ? kWont : kDont;
  OptionSides& sides = options_[option];
  OptionState& side = asks_us ? sides.us : sides.him;

  if (positive) {
    if (!Supported(option)) {
      output_.AppendProtocol(EncodeOption(refuse, option));
      return;
    }
    if (side == OptionState::kNo) output_.AppendProtocol(EncodeOption(agree, option));
    side = OptionState::kYes;
  } else {
    if (side == OptionState::kYes) output_.AppendProtocol(EncodeOption(refuse, option));
    side = OptionState::kNo;
  }
  if (option == kComPortOption) {
    if (!positive) com_port_used_ = false;
    if (ComPortOn()) AnnounceModemStateOnce();
  }
}

// Clients wait for a first modem state before they trust their line readings, so the
// state goes out as soon as COM-PORT-OPTION is agreed, whatever the mask says.
void Rfc2217Session::AnnounceModemStateOnce() {
  if (modem_state_announced_) return;
  modem_state_announced_ = true;
  output_.AppendProtocol(EncodeModemState(ModemStateBits()));
}

void Rfc2217Session::HandleComPort(uint8_t command, std::string_view value) {
  // A client whose requests crossed our offers may take our offers for the answers and
  // never send its own (pySerial does): its first command is then all that shows it
  // uses COM-PORT-OPTION.
  com_port_used_ = true;
  AnnounceModemStateOnce();
  switch (command) {
    case kSignature:
      // A text is the client introducing itself; an empty one asks for ours.
      if (value.empty()) Reply(kSignature, kRfc2217Signature);
      break;
    case kSetBaudrate:
      SetBaudrate(value);
      break;
    case kSetDatasize:
      SetDatasize(value);
      break;
    case kSetParity:
      SetParity(value);
      break;
    case kSetStopsize:
      SetStopsize(value);
      break;
    case kSetControl:
      SetControl(value);
      break;
    case kNotifyModemstate:
      // Sent by a client, it is a poll: the answer is the state as it is, unmasked.
      ReplyByte(kNotifyModemstate, ModemStateBits());
      break;
    case kFlowcontrolSuspend:
      output_.SetHeld(true);
      break;
    case kFlowcontrolResume:
      output_.SetHeld(false);
      break;
    case kSetLinestateMask:
      if (auto mask = SingleByte(value)) linestate_mask_ = *mask;
      ReplyByte(kSetLinestateMask, linestate_mask_);
      break;
    case kSetModemstateMask:
      if (auto mask = SingleByte(value)) modemstate_mask_ = *mask;
      ReplyByte(kSetModemstateMask, modemstate_mask_);
      break;
    case kPurgeData:
      PurgeData(value);
      break;
    default:
      // NOTIFY-LINESTATE from a client and commands this server does not know: the
      // line has no errors to report and nothing else to answer with.
      break;
  }
}

// Every SET is answered with the value now in force: the one asked for when it was
// taken, the old one when it was a query (value 0) or could not be taken.
void Rfc2217Session::SetBaudrate(std::string_view value) {
  if (value.size() == 4) {
    if (const uint32_t baud = ReadBigEndian32(value); baud != 0) {
      LineFormat format = format_;
      format.baud = baud;
      ChangeFormat(format);
    }
  }
  Reply(kSetBaudrate, BigEndian32(format_.baud));
}

void Rfc2217Session::SetDatasize(std::string_view value) {
  if (auto size = SingleByte(value); size && *size >= 5 && *size <= 8) {
    LineFormat format = format_;
    format.data_bits = *size;
    ChangeFormat(format);
  }
  ReplyByte(kSetDatasize, static_cast<uint8_t>(format_.data_bits));
}

void Rfc2217Session::SetParity(std::string_view value) {
  if (auto code = SingleByte(value)) {
    if (auto parity = ParityFromCode(*code)) {
      LineFormat format = format_;
      format.parity = *parity;
      ChangeFormat(format);
    }
  }
  ReplyByte(kSetParity, ParityCode(format_.parity));
}

void Rfc2217Session::SetStopsize(std::string_view value) {
  if (auto code = SingleByte(value)) {
    if (auto stop_bits = StopBitsFromCode(*code)) {
      LineFormat format = format_;
      format.stop_bits = *stop_bits;
      ChangeFormat(format);
    }
  }
  ReplyByte(kSetStopsize, StopsizeCode(format_.stop_bits));
}

void Rfc2217Session::SetControl(std::string_view value) {
  const std::optional<uint8_t> code = SingleByte(value);
  if (!code) return;
  switch (*code) {
    case kControlNoFlow:
    case kControlXonXoffFlow:
    case kControlHardwareFlow:
      // These three set both directions.
      outbound_flow_ = *code;
      inbound_flow_ = static_cast<uint8_t>(*code - kControlNoFlow + kControlInboundNoFlow);
      ChangeControl();
      [[fallthrough]];
    case kControlRequestFlow:
    case kControlDcdFlow:  // flow control on DCD or DSR is not offered
    case kControlDsrFlow:
      ReplyByte(kSetControl, outbound_flow_);
      break;
    case kControlInboundNoFlow:
    case kControlInboundXonXoffFlow:
    case kControlInboundHardwareFlow:
      inbound_flow_ = *code;
      ChangeControl();
      [[fallthrough]];
    case kControlRequestInboundFlow:
    case kControlDtrFlow:  // not offered
      ReplyByte(kSetControl, inbound_flow_);
      break;
    case kControlBreakOn:
    case kControlBreakOff:
      // Kept and acknowledged only: the modem has no use for a break.
      break_on_ = *code == kControlBreakOn;
      [[fallthrough]];
    case kControlRequestBreak:
      ReplyByte(kSetControl, break_on_ ? kControlBreakOn : kControlBreakOff);
      break;
    case kControlDtrOn:
    case kControlDtrOff:
      control_.dtr = *code == kControlDtrOn;
      ChangeControl();
      [[fallthrough]];
    case kControlRequestDtr:
      ReplyByte(kSetControl, control_.dtr ? kControlDtrOn : kControlDtrOff);
      break;
    case kControlRtsOn:
    case kControlRtsOff:
      control_.rts = *code == kControlRtsOn;
      ChangeControl();
      [[fallthrough]];
    case kControlRequestRts:
      ReplyByte(kSetControl, control_.rts ? kControlRtsOn : kControlRtsOff);
      break;
    default:
      break;  // no such setting, so no value in force to answer with
  }
}

void Rfc2217Session::PurgeData(std::string_view value) {
  const std::optional<uint8_t> code = SingleByte(value);
  if (!code || *code < kPurgeReceiveBuffer || *code > kPurgeBothBuffers) return;
  // The server's receive buffer is what the modem said and the client has not been
  // sent yet. Its transmit buffer is empty: the client's bytes reach the modem at once.
  if (*code & kPurgeReceiveBuffer) output_.DropUnsentData();
  ReplyByte(kPurgeData, *code);
}

void Rfc2217Session::Reply(uint8_t command, std::string_view value) {
  output_.AppendProtocol(EncodeComPort(command + kServerOffset, value));
}

void Rfc2217Session::ReplyByte(uint8_t command, uint8_t value) {
  const char byte = static_cast<char>(value);
  Reply(command, std::string_view(&byte, 1));
}

void Rfc2217Session::ChangeFormat(const LineFormat& format) {
  if (format == format_) return;
  format_ = format;
  listener_.OnComputerFormat(format_);
}

// Called after control_, outbound_flow_ or inbound_flow_ may have changed.
void Rfc2217Session::ChangeControl() {
  control_.hardware_flow =
      outbound_flow_ == kControlHardwareFlow || inbound_flow_ == kControlInboundHardwareFlow;
  if (control_ == reported_control_) return;
  reported_control_ = control_;
  listener_.OnComputerControl(control_);
}

uint8_t Rfc2217Session::ModemStateBits() const {
  uint8_t bits = 0;
  if (signals_.cts) bits |= kModemstateCts;
  if (signals_.dsr) bits |= kModemstateDsr;
  if (signals_.ri) bits |= kModemstateRi;
  if (signals_.dcd) bits |= kModemstateCd;
  return bits;
}

bool Rfc2217Session::ComPortOn() const {
  const OptionSides& sides = options_[kComPortOption];
  return com_port_used_ || sides.us == OptionState::kYes || sides.him == OptionState::kYes;
}

}  // namespace modemsim
