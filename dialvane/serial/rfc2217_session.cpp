#include "dialvane/serial/rfc2217_session.h"

namespace dialvane::rfc2217 {
namespace {

// The options the client takes part in, on either side. ECHO in particular is
// refused: the line is a serial port, and nothing sent should come back but what the
// device on it answers.
bool Supported(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

constexpr std::uint8_t kModemstateMask =
    kModemstateCd | kModemstateRi | kModemstateDsr | kModemstateCts | kModemstateDeltaCd |
    kModemstateRiTrailingEdge | kModemstateDeltaDsr | kModemstateDeltaCts;

}  // namespace

ClientSession::ClientSession() {
  Request(kWill, kBinary);
  Request(kDo, kBinary);
  Request(kWill, kSuppressGoAhead);
  Request(kDo, kSuppressGoAhead);
  Request(kWill, kComPortOption);
  Command(EncodeComPortCommand(kSetModemstateMask, kModemstateMask));
  Command(EncodeComPortCommand(kSetLinestateMask, std::uint8_t{0}));
}

void ClientSession::Receive(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& data) {
  for (const std::uint8_t byte : wire) {
    const TelnetDecoder::Output out = decoder_.Feed(byte);
    switch (out.kind) {
      case TelnetDecoder::Output::Kind::kNothing:
        break;
      case TelnetDecoder::Output::Kind::kData:
        // Taken as binary whatever BINARY's state: the modem's bytes are not text.
        data.push_back(out.byte);
        break;
      case TelnetDecoder::Output::Kind::kNegotiation:
        Negotiate(out.byte, out.option);
        break;
      case TelnetDecoder::Output::Kind::kSubnegotiation:
        if (out.option == kComPortOption) {
          const ModemStatus before = status_;
          TakeReport(decoder_.subnegotiation());
          if (status_ != before) line_changes_.push_back({data.size(), status_});
        }
        break;
      case TelnetDecoder::Output::Kind::kCommand:
        break;  // NOP, GA, BREAK and the like mean nothing on a serial line
    }
  }
}

std::size_t ClientSession::Send(std::span<const std::uint8_t> bytes) {
  return output_.AppendData(bytes);
}

void ClientSession::SetDtr(bool on) {
  SendControl(on ? kControlDtrOn : kControlDtrOff);
  told_.dtr = on;
}

void ClientSession::SetRts(bool on) {
  SendControl(on ? kControlRtsOn : kControlRtsOff);
  told_.rts = on;
}

void ClientSession::Apply(const PortSettings& settings) {
  // In the order the protocol recommends: rate, data size, parity, stop size. Values
  // the protocol cannot carry (a rate of 0, which asks for the current one; a data
  // size outside 5 to 8) are not sent.
  if (settings.baud_rate != 0 && told_.baud_rate != settings.baud_rate) {
    Command(EncodeSetBaudrate(settings.baud_rate));
    told_.baud_rate = settings.baud_rate;
  }
  if (settings.data_bits >= 5 && settings.data_bits <= 8 && told_.datasize != settings.data_bits) {
    Command(EncodeComPortCommand(kSetDatasize, settings.data_bits));
    told_.datasize = settings.data_bits;
  }
  if (const std::uint8_t parity = ParityCode(settings.parity); told_.parity != parity) {
    Command(EncodeComPortCommand(kSetParity, parity));
    told_.parity = parity;
  }
  if (const std::uint8_t stopsize = StopsizeCode(settings.stop_bits); told_.stopsize != stopsize) {
    Command(EncodeComPortCommand(kSetStopsize, stopsize));
    told_.stopsize = stopsize;
  }

  const std::uint8_t outbound = settings.cts_output_flow   ? kControlHardwareFlow
                                : settings.xon_xoff_output ? kControlXonXoffFlow
                                                           : kControlNoFlow;
  if (told_.outbound_flow != outbound) {
    SendControl(outbound);
    told_.outbound_flow = outbound;
    // The outbound values are "outbound/both": a server may have changed its inbound
    // flow control with them.
    told_.inbound_flow.reset();
  }

  // RTS handshake is the server's port holding RTS while it can take input, which is
  // its inbound hardware flow control. Toggling RTS around each send cannot be done
  // from here; RTS stays on for it, so that the modem keeps talking.
  const bool handshake = settings.rts_control == RtsControl::kHandshake;
  const std::uint8_t inbound = handshake ? kControlInboundHardwareFlow : kControlInboundNoFlow;
  if (told_.inbound_flow != inbound) {
    SendControl(inbound);
    told_.inbound_flow = inbound;
    // Under handshake the port drives RTS, and leaving it, RTS is wherever the
    // handshake left it: either way the next explicit state must be sent again.
    told_.rts.reset();
  }
  if (!handshake) {
    const bool rts = settings.rts_control != RtsControl::kOff;
    if (told_.rts != rts) SetRts(rts);
  }
}

void ClientSession::PurgeOutput() {
  output_.DropData();
  Command(EncodeComPortCommand(kPurgeData, kPurgeTransmitBuffer));
}

void ClientSession::PurgeInput() {
  Command(EncodeComPortCommand(kPurgeData, kPurgeReceiveBuffer));
}

void ClientSession::AskForModemState() {
  Command(EncodeComPortCommand(kNotifyModemstate, std::span<const std::uint8_t>()));
}

void ClientSession::Request(std::uint8_t verb, std::uint8_t option) {
  OptionSides& sides = options_[option];
  OptionState& side = (verb == kWill || verb == kWont) ? sides.local : sides.remote;
  side = OptionState::kWantYes;
  Command(EncodeNegotiation(verb, option));
}

// In the manner of RFC 1143: a request is answered only when it changes the state, so
// that both sides asking at once never loop.
void ClientSession::Negotiate(std::uint8_t verb, std::uint8_t option) {
  const bool about_local = verb == kDo || verb == kDont;
  const bool positive = verb == kWill || verb == kDo;
  const std::uint8_t agree = about_local ? kWill : kDo;
  const std::uint8_t refuse = about_local ? kWont : kDont;
  OptionSides& sides = options_[option];
  OptionState& side = about_local ? sides.local : sides.remote;

  if (positive) {
    if (!Supported(option)) {
      Command(EncodeNegotiation(refuse, option));
      return;
    }
    if (side == OptionState::kNo) Command(EncodeNegotiation(agree, option));
    side = OptionState::kYes;
  } else {
    if (side == OptionState::kYes) Command(EncodeNegotiation(refuse, option));
    side = OptionState::kNo;
  }
}

void ClientSession::TakeReport(std::span<const std::uint8_t> frame) {
  const ServerReport report = ParseServerReport(frame);
  switch (report.kind) {
    case ServerReport::Kind::kModemstate:
      status_ = ModemStatusFromBits(static_cast<std::uint8_t>(report.value));
      break;
    case ServerReport::Kind::kFlowcontrolSuspend:
      suspended_ = true;
      break;
    case ServerReport::Kind::kFlowcontrolResume:
      suspended_ = false;
      break;
    default:
      // Acknowledgements (in whatever form the server gives them), line states,
      // signatures and anything unknown or broken: nothing waits for them.
      break;
  }
}

void ClientSession::Command(const std::vector<std::uint8_t>& wire) {
  output_.AppendCommand(wire);
}

void ClientSession::SendControl(std::uint8_t code) {
  Command(EncodeComPortCommand(kSetControl, code));
}

}  // namespace dialvane::rfc2217
