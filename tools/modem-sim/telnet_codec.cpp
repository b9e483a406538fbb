#include "tools/modem-sim/telnet_codec.h"

namespace modemsim::telnet {

Event DataEvent(std::string_view bytes) {
  return Event{Event::Kind::kData, 0, 0, std::string(bytes)};
}

Event OptionEvent(uint8_t verb, uint8_t option) {
  return Event{Event::Kind::kOption, verb, option, {}};
}

Event ComPortEvent(uint8_t command, std::string_view value) {
  return Event{Event::Kind::kComPort, command, 0, std::string(value)};
}

Event CommandEvent(uint8_t command) {
  return Event{Event::Kind::kCommand, command, 0, {}};
}

namespace {

void FlushData(std::string& data, std::vector<Event>& events) {
  if (data.empty()) return;
  events.push_back(DataEvent(data));
  data.clear();
}

}  // namespace

void Decoder::Feed(std::string_view wire, std::vector<Event>& events) {
  std::string data;
  for (const char c : wire) {
    const auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIacSeen;
        } else {
          data += c;
        }
        break;
      case State::kIacSeen:
        Command(byte, data, events);
        break;
      case State::kNegotiate:
        FlushData(data, events);
        events.push_back(OptionEvent(verb_, byte));
        state_ = State::kData;
        break;
      case State::kSbOption:
        sb_option_ = byte;
        sb_.clear();
        state_ = State::kSb;
        break;
      case State::kSb:
        if (byte == kIac) {
          state_ = State::kSbIacSeen;
        } else {
          AppendToSubnegotiation(c);
        }
        break;
      case State::kSbIacSeen:
        if (byte == kIac) {
          AppendToSubnegotiation(c);
          state_ = State::kSb;
        } else if (byte == kSe) {
          EndSubnegotiation(data, events);
          state_ = State::kData;
        } else {
          // A command inside a subnegotiation means the peer never closed it (a value
          // byte 255 sent undoubled, for one). Dropping the unfinished frame and taking
          // the command as such keeps the rest of the stream in step.
          sb_.clear();
          Command(byte, data, events);
        }
        break;
    }
  }
  FlushData(data, events);
}

void Decoder::Command(uint8_t byte, std::string& data, std::vector<Event>& events) {
  switch (byte) {
    case kIac:
      data += static_cast<char>(kIac);
      state_ = State::kData;
      break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = byte;
      state_ = State::kNegotiate;
      break;
    case kSb:
      state_ = State::kSbOption;
      break;
    default:
      FlushData(data, events);
      events.push_back(CommandEvent(byte));
      state_ = State::kData;
      break;
  }
}

void Decoder::EndSubnegotiation(std::string& data, std::vector<Event>& events) {
  if (sb_option_ == kComPortOption && !sb_.empty()) {
    FlushData(data, events);
    events.push_back(ComPortEvent(static_cast<uint8_t>(sb_[0]), std::string_view(sb_).substr(1)));
  }
  sb_.clear();
}

void Decoder::AppendToSubnegotiation(char byte) {
  if (sb_.size() < kMaxSubnegotiation) sb_ += byte;
}

namespace {

void AppendEscaped(std::string_view bytes, std::string& wire) {
  for (const char c : bytes) {
    wire += c;
    if (static_cast<uint8_t>(c) == kIac) wire += c;
  }
}

}  // namespace

std::string EncodeData(std::string_view data) {
  std::string wire;
  wire.reserve(data.size());
  AppendEscaped(data, wire);
  return wire;
}

std::string EncodeOption(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string EncodeComPort(uint8_t command, std::string_view value) {
  std::string wire{static_cast<char>(kIac), static_cast<char>(kSb),
                   static_cast<char>(kComPortOption)};
  const char command_byte = static_cast<char>(command);
  AppendEscaped(std::string_view(&command_byte, 1), wire);
  AppendEscaped(value, wire);
  wire += static_cast<char>(kIac);
  wire += static_cast<char>(kSe);
  return wire;
}

std::string EncodeModemState(uint8_t state) {
  return EncodeComPort(kNotifyModemstate + kServerOffset, std::string(1, static_cast<char>(state)));
}

std::string BigEndian32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

uint32_t ReadBigEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  }
  return value;
}

}  // namespace modemsim::telnet
