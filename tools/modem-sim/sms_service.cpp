#include "tools/modem-sim/sms_service.h"

#include <map>
#include <string_view>
#include <utility>

#include "tools/modem-sim/sms_charset.h"
#include "tools/modem-sim/sms_message.h"
#include "tools/modem-sim/sms_parameters.h"
#include "tools/modem-sim/sms_scenario.h"

namespace modemsim {
namespace {

// +CMS ERROR codes of 3GPP TS 27.005.
constexpr int kOperationNotAllowed = 302;    // a form or parameter the command does not take
constexpr int kOperationNotSupported = 303;  // PDU mode, storages this modem lacks
constexpr int kInvalidTextModeParameter = 305;
constexpr int kInvalidMemoryIndex = 321;
constexpr int kSmscAddressUnknown = 330;
// +CME ERROR codes of 3GPP TS 27.007, for +CSCS, which belongs there.
constexpr int kCmeOperationNotAllowed = 3;
constexpr int kCmeOperationNotSupported = 4;

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;
// One message holds 160 characters of the GSM alphabet. What is typed beyond the
// entry limit is not kept; the message is refused when Ctrl-Z comes.
constexpr size_t kLongestText = 160;
constexpr size_t kTextEntryLimit = 1024;
// Cell broadcast messages are kept in the modem, not on the SIM, and stay empty here;
// status reports have one record per message record on the SIM.
constexpr int kBroadcastCapacity = 20;

enum class Storage { kSim, kBroadcast, kStatusReports };

std::string_view StorageName(Storage storage) {
  switch (storage) {
    case Storage::kSim:
      return "SM";
    case Storage::kBroadcast:
      return "BM";
    case Storage::kStatusReports:
      return "SR";
  }
  return "SM";
}

std::optional<Storage> StorageFromName(std::string_view name) {
  for (Storage storage : {Storage::kSim, Storage::kBroadcast, Storage::kStatusReports}) {
    if (StorageName(storage) == name) return storage;
  }
  return std::nullopt;
}

AtReply Ok(std::vector<std::string> info = {}) {
  AtReply reply;
  reply.info = std::move(info);
  return reply;
}

AtReply CmsError(int code) {
  AtReply reply;
  reply.final = AtReply::Final::kError;
  reply.cms_error = code;
  return reply;
}

AtReply CmeError(int code) {
  AtReply reply;
  reply.final = AtReply::Final::kError;
  reply.cme_error = code;
  return reply;
}

// The one parameter of a switch such as "+CSDH=1"; "+CSDH=" alone gives `omitted`.
std::optional<int> SwitchValue(std::string_view args, int most, std::optional<int> omitted) {
  const auto parameters = SplitParameters(args);
  if (!parameters || parameters->size() > 1) return std::nullopt;
  if (parameters->empty() || parameters->front().Omitted()) return omitted;
  return NumberParameter(parameters->front(), 0, most);
}

// The power-on values of 3GPP TS 27.005, with the modem's own character set.
struct Settings {
  bool text_mode = false;
  SmsCharset charset = SmsCharset::kPccp437;
  bool show_header_details = false;
  int first_octet = 17;
  int validity = 167;
  int protocol = 0;
  int coding = 0;
  int service = 0;
  Storage read_storage = Storage::kSim;   // +CMGL, +CMGR, +CMGD
  Storage write_storage = Storage::kSim;  // only the SIM can be chosen
  Storage receive_storage = Storage::kSim;
  std::string centre;
  int centre_type = 145;
  int broadcast_mode = 0;
  std::string broadcast_ids;
  std::string broadcast_codings;
};

struct PendingMessage {
  std::string to;
  SmsCharset charset = SmsCharset::kGsm;
  std::string typed;
  bool overflow = false;
};

}  // namespace

struct SmsService::Impl {
  Impl(const SmsScenario& scenario, EventSink& events)
      : scenario(scenario), events(events), next_reference(scenario.first_reference) {
    for (const SmsMessage& message : scenario.inbox) {
      sim[message.index] = message;
    }
    Reset();
  }

  void Reset() {
    settings = Settings();
    settings.centre = scenario.service_centre;
    settings.centre_type = AddressType(settings.centre);
    pending.reset();
  }

  int Capacity(Storage storage) const {
    return storage == Storage::kBroadcast ? kBroadcastCapacity : scenario.capacity;
  }

  int Used(Storage storage) const {
    return storage == Storage::kSim ? static_cast<int>(sim.size()) : 0;
  }

  // Only the SIM holds messages; the other storages list and read as empty.
  std::map<int, SmsMessage>* Messages(Storage storage) {
    return storage == Storage::kSim ? &sim : nullptr;
  }

  std::string StorageCounts(Storage storage) const {
    return std::to_string(Used(storage)) + "," + std::to_string(Capacity(storage));
  }

  std::string QuotedStorageState(Storage storage) const {
    return "\"" + std::string(StorageName(storage)) + "\"," + StorageCounts(storage);
  }

  HeaderDetails Details() const { return {settings.show_header_details, settings.centre}; }

  AtReply Cmgf(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CMGF: " + std::to_string(settings.text_mode ? 1 : 0)});
      case AtCommand::Kind::kTest:
        return Ok({"+CMGF: (0,1)"});
      case AtCommand::Kind::kSet:
        if (const auto mode = SwitchValue(command.args, 1, 0)) {
          settings.text_mode = *mode == 1;
          return Ok();
        }
        return CmsError(kOperationNotAllowed);
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Cscs(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSCS: \"" + std::string(CharsetName(settings.charset)) + "\""});
      case AtCommand::Kind::kTest:
        return Ok({"+CSCS: (\"GSM\",\"PCCP437\",\"HEX\")"});
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->size() != 1 || !parameters->front().quoted) {
          return CmeError(kCmeOperationNotAllowed);
        }
        const std::optional<SmsCharset> charset = CharsetFromName(parameters->front().text);
        if (!charset) return CmeError(kCmeOperationNotSupported);
        settings.charset = *charset;
        return Ok();
      }
      case AtCommand::Kind::kAction:
        break;
    }
    return CmeError(kCmeOperationNotAllowed);
  }

  AtReply Csmp(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSMP: " + std::to_string(settings.first_octet) + "," +
                   std::to_string(settings.validity) + "," + std::to_string(settings.protocol) +
                   "," + std::to_string(settings.coding)});
      case AtCommand::Kind::kTest:
        return Ok();
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->size() > 4) return CmsError(kInvalidTextModeParameter);
        int* const fields[] = {&settings.first_octet, &settings.validity, &settings.protocol,
                               &settings.coding};
        int values[4];
        for (size_t i = 0; i < 4; ++i) {
          values[i] = *fields[i];
          if (i >= parameters->size() || (*parameters)[i].Omitted()) continue;
          const std::optional<int> value = NumberParameter((*parameters)[i], 0, 255);
          if (!value) return CmsError(kInvalidTextModeParameter);
          values[i] = *value;
        }
        for (size_t i = 0; i < 4; ++i)
          *fields[i] = values[i];
        return Ok();
      }
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Csca(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSCA: \"" + settings.centre + "\"," + std::to_string(settings.centre_type)});
      case AtCommand::Kind::kTest:
        return Ok();
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->empty() || parameters->size() > 2 ||
            !parameters->front().quoted || !IsPhoneNumber(parameters->front().text)) {
          return CmsError(kOperationNotAllowed);
        }
        int type = AddressType(parameters->front().text);
        if (parameters->size() == 2 && !(*parameters)[1].Omitted()) {
          const std::optional<int> given = NumberParameter((*parameters)[1], 0, 255);
          if (!given) return CmsError(kOperationNotAllowed);
          type = *given;
        }
        settings.centre = parameters->front().text;
        settings.centre_type = type;
        return Ok();
      }
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Csdh(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSDH: " + std::to_string(settings.show_header_details ? 1 : 0)});
      case AtCommand::Kind::kTest:
        return Ok({"+CSDH: (0,1)"});
      case AtCommand::Kind::kSet:
        if (const auto show = SwitchValue(command.args, 1, 0)) {
          settings.show_header_details = *show == 1;
          return Ok();
        }
        return CmsError(kOperationNotAllowed);
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Csms(const AtCommand& command) {
    // Mobile terminated, mobile originated and broadcast messages are all supported,
    // whichever service phase is chosen.
    static constexpr std::string_view kSupported = "1,1,1";
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSMS: " + std::to_string(settings.service) + "," + std::string(kSupported)});
      case AtCommand::Kind::kTest:
        return Ok({"+CSMS: (0,1)"});
      case AtCommand::Kind::kSet:
        if (const auto service = SwitchValue(command.args, 1, std::nullopt)) {
          settings.service = *service;
          return Ok({"+CSMS: " + std::string(kSupported)});
        }
        return CmsError(kOperationNotAllowed);
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Cscb(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CSCB: " + std::to_string(settings.broadcast_mode) + ",\"" +
                   settings.broadcast_ids + "\",\"" + settings.broadcast_codings + "\""});
      case AtCommand::Kind::kTest:
        return Ok({"+CSCB: (0,1)"});
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->size() > 3) return CmsError(kOperationNotAllowed);
        int mode = 0;
        if (!parameters->empty() && !parameters->front().Omitted()) {
          const std::optional<int> given = NumberParameter(parameters->front(), 0, 1);
          if (!given) return CmsError(kOperationNotAllowed);
          mode = *given;
        }
        for (size_t i = 1; i < parameters->size(); ++i) {
          if (!(*parameters)[i].Omitted() && !(*parameters)[i].quoted) {
            return CmsError(kOperationNotAllowed);
          }
        }
        settings.broadcast_mode = mode;
        if (parameters->size() > 1 && (*parameters)[1].quoted) {
          settings.broadcast_ids = (*parameters)[1].text;
        }
        if (parameters->size() > 2 && (*parameters)[2].quoted) {
          settings.broadcast_codings = (*parameters)[2].text;
        }
        return Ok();
      }
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Cpms(const AtCommand& command) {
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return Ok({"+CPMS: " + QuotedStorageState(settings.read_storage) + "," +
                   QuotedStorageState(settings.write_storage) + "," +
                   QuotedStorageState(settings.receive_storage)});
      case AtCommand::Kind::kTest:
        return Ok({"+CPMS: ((\"SM\",\"BM\",\"SR\"),(\"SM\"),(\"SM\"))"});
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->empty() || parameters->size() > 3) {
          return CmsError(kOperationNotAllowed);
        }
        Storage* const fields[] = {&settings.read_storage, &settings.write_storage,
                                   &settings.receive_storage};
        Storage chosen[3];
        for (size_t i = 0; i < 3; ++i) {
          chosen[i] = *fields[i];
          if (i >= parameters->size()) continue;
          const AtParameter& parameter = (*parameters)[i];
          if (!parameter.quoted) return CmsError(kOperationNotAllowed);
          const std::optional<Storage> storage = StorageFromName(parameter.text);
          // Messages are written and received only into the SIM.
          if (!storage || (i > 0 && *storage != Storage::kSim)) {
            return CmsError(kOperationNotSupported);
          }
          chosen[i] = *storage;
        }
        for (size_t i = 0; i < 3; ++i)
          *fields[i] = chosen[i];
        return Ok({"+CPMS: " + StorageCounts(settings.read_storage) + "," +
                   StorageCounts(settings.write_storage) + "," +
                   StorageCounts(settings.receive_storage)});
      }
      case AtCommand::Kind::kAction:
        break;
    }
    return CmsError(kOperationNotAllowed);
  }

  AtReply Cmgl(const AtCommand& command) {
    if (!settings.text_mode) return CmsError(kOperationNotSupported);
    std::optional<SmsStatus> wanted = SmsStatus::kRecUnread;  // nullopt: "ALL"
    switch (command.kind) {
      case AtCommand::Kind::kRead:
        return CmsError(kOperationNotAllowed);
      case AtCommand::Kind::kTest:
        return Ok({"+CMGL: (\"REC UNREAD\",\"REC READ\",\"STO UNSENT\",\"STO SENT\",\"ALL\")"});
      case AtCommand::Kind::kSet: {
        const auto parameters = SplitParameters(command.args);
        if (!parameters || parameters->size() > 1) return CmsError(kInvalidTextModeParameter);
        if (parameters->empty()) break;
        const AtParameter& parameter = parameters->front();
        if (!parameter.quoted) return CmsError(kInvalidTextModeParameter);
        if (parameter.text == "ALL") {
          wanted.reset();
        } else {
          wanted = StatusFromName(parameter.text);
          if (!wanted) return CmsError(kInvalidTextModeParameter);
        }
        break;
      }
      case AtCommand::Kind::kAction:
        break;
    }
    AtReply reply;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    if (std::map<int, SmsMessage>* messages = Messages(settings.read_storage)) {
      for (auto& [index, message] : *messages) {
        if (wanted && message.status != *wanted) continue;
        reply.info.push_back(ListingHeader(message, Details()));
        reply.info.push_back(ListedBody(message, settings.charset));
        if (message.status == SmsStatus::kRecUnread) message.status = SmsStatus::kRecRead;
        listed.push_back(index);
      }
    }
    if (!listed.empty()) {
      events.Emit({{"event", "sms_listed"},
                   {"status", wanted ? std::string(StatusName(*wanted)) : "ALL"},
                   {"indices", listed}});
    }
    return reply;
  }

  AtReply Cmgr(const AtCommand& command) {
    if (!settings.text_mode) return CmsError(kOperationNotSupported);
    if (command.kind == AtCommand::Kind::kTest) return Ok();
    if (command.kind != AtCommand::Kind::kSet) return CmsError(kOperationNotAllowed);
    const auto parameters = SplitParameters(command.args);
    if (!parameters || parameters->size() != 1) return CmsError(kOperationNotAllowed);
    const std::optional<int> index = NumberParameter(parameters->front(), 0, 65535);
    if (!index) return CmsError(kOperationNotAllowed);
    std::map<int, SmsMessage>* messages = Messages(settings.read_storage);
    if (messages == nullptr || !messages->contains(*index)) return CmsError(kInvalidMemoryIndex);
    SmsMessage& message = messages->at(*index);
    AtReply reply = Ok({ReadingHeader(message, Details()), ListedBody(message, settings.charset)});
    if (message.status == SmsStatus::kRecUnread) message.status = SmsStatus::kRecRead;
    return reply;
  }

  AtReply Cmgd(const AtCommand& command) {
    const int capacity = Capacity(settings.read_storage);
    if (command.kind == AtCommand::Kind::kTest) {
      return Ok({"+CMGD: (1-" + std::to_string(capacity) + "),(0-4)"});
    }
    if (command.kind != AtCommand::Kind::kSet) return CmsError(kOperationNotAllowed);
    const auto parameters = SplitParameters(command.args);
    if (!parameters || parameters->empty() || parameters->size() > 2) {
      return CmsError(kOperationNotAllowed);
    }
    const std::optional<int> index = NumberParameter(parameters->front(), 0, 65535);
    std::optional<int> flag = 0;
    if (parameters->size() == 2 && !(*parameters)[1].Omitted()) {
      flag = NumberParameter((*parameters)[1], 0, 4);
    }
    if (!index || !flag) return CmsError(kOperationNotAllowed);
    // With a flag other than 0 the index is ignored.
    if (*flag == 0 && (*index < 1 || *index > capacity)) return CmsError(kInvalidMemoryIndex);
    const auto doomed = [&](const SmsMessage& message) {
      switch (*flag) {
        case 0:
          return message.index == *index;
        case 1:
          return message.status == SmsStatus::kRecRead;
        case 2:
          return message.status == SmsStatus::kRecRead || message.status == SmsStatus::kStoSent;
        case 3:
          return message.status != SmsStatus::kRecUnread;
        default:
          return true;
      }
    };
    nlohmann::ordered_json deleted = nlohmann::ordered_json::array();
    if (std::map<int, SmsMessage>* messages = Messages(settings.read_storage)) {
      for (auto it = messages->begin(); it != messages->end();) {
        if (doomed(it->second)) {
          deleted.push_back(it->first);
          it = messages->erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!deleted.empty()) events.Emit({{"event", "sms_deleted"}, {"indices", deleted}});
    return Ok();
  }

  AtReply Cmgs(const AtCommand& command) {
    if (!settings.text_mode) return CmsError(kOperationNotSupported);
    if (command.kind == AtCommand::Kind::kTest) return Ok();
    if (command.kind != AtCommand::Kind::kSet) return CmsError(kOperationNotAllowed);
    const auto parameters = SplitParameters(command.args);
    if (!parameters || parameters->empty() || parameters->size() > 2) {
      return CmsError(kInvalidTextModeParameter);
    }
    const AtParameter& number = parameters->front();
    if (!number.quoted || number.text.empty() || number.text == "+" ||
        !IsPhoneNumber(number.text)) {
      return CmsError(kInvalidTextModeParameter);
    }
    if (parameters->size() == 2 && !(*parameters)[1].Omitted() &&
        !NumberParameter((*parameters)[1], 0, 255)) {
      return CmsError(kInvalidTextModeParameter);
    }
    AtReply reply;
    if (!scenario.prompt) {
      reply.final = AtReply::Final::kNone;
      return reply;
    }
    pending = PendingMessage{number.text, settings.charset, {}, false};
    reply.final = AtReply::Final::kPrompt;
    reply.delay = scenario.prompt_delay;
    return reply;
  }

  std::optional<AtReply> TextByte(char byte) {
    if (!pending) return std::nullopt;
    if (byte == kCtrlZ) return Submit();
    if (byte == kEscape) {
      events.Emit(
          {{"event", "sms_abandoned"}, {"to", pending->to}, {"hex", ToHex(pending->typed)}});
      pending.reset();
      // Like most modems, answer the abandoned entry with OK so that the computer
      // knows the modem listens to commands again.
      return Ok();
    }
    if (pending->typed.size() < kTextEntryLimit) {
      pending->typed += byte;
    } else {
      pending->overflow = true;
    }
    return std::nullopt;
  }

  AtReply Submit() {
    const PendingMessage message = std::move(*pending);
    pending.reset();
    nlohmann::ordered_json event = {
        {"event", "sms"}, {"to", message.to}, {"centre", settings.centre}};
    const std::optional<std::string> text = DecodeTypedText(message.typed, message.charset);
    if (text) event["text"] = *text;
    event["hex"] = ToHex(message.typed);
    const size_t length =
        message.charset == SmsCharset::kHex ? message.typed.size() / 2 : message.typed.size();
    const auto refuse = [&](std::string_view outcome, std::optional<int> code) {
      event["event"] = "sms_failed";
      event["outcome"] = outcome;
      AtReply reply;
      reply.final = AtReply::Final::kNone;
      if (code) {
        event["cms_error"] = *code;
        reply = CmsError(*code);
      }
      events.Emit(event);
      return reply;
    };
    if (!text || message.overflow || length > kLongestText) {
      return refuse("error", kInvalidTextModeParameter);
    }
    if (settings.centre.empty()) return refuse("error", kSmscAddressUnknown);
    AtReply reply;
    switch (scenario.send) {
      case SmsScenario::SendOutcome::kAccept: {
        const int reference = next_reference;
        next_reference = (next_reference + 1) % 256;
        event["reference"] = reference;
        events.Emit(event);
        reply = Ok({"+CMGS: " + std::to_string(reference)});
        break;
      }
      case SmsScenario::SendOutcome::kError:
        reply = refuse("error", scenario.send_error);
        break;
      case SmsScenario::SendOutcome::kSilent:
        return refuse("silent", std::nullopt);
    }
    reply.delay = scenario.send_delay;
    return reply;
  }

  const SmsScenario scenario;
  EventSink& events;
  // The SIM's contents, which outlive restarts, and its last message reference.
  std::map<int, SmsMessage> sim;
  int next_reference;
  Settings settings;
  std::optional<PendingMessage> pending;
};

SmsService::SmsService(const SmsScenario& scenario, EventSink& events)
    : impl_(std::make_unique<Impl>(scenario, events)) {}

SmsService::~SmsService() = default;

std::optional<AtReply> SmsService::Handle(const AtCommand& command) {
  using Handler = AtReply (Impl::*)(const AtCommand&);
  static constexpr std::pair<std::string_view, Handler> kHandlers[] = {
      {"+CMGF", &Impl::Cmgf}, {"+CSCS", &Impl::Cscs}, {"+CSMP", &Impl::Csmp},
      {"+CSCA", &Impl::Csca}, {"+CSDH", &Impl::Csdh}, {"+CSMS", &Impl::Csms},
      {"+CSCB", &Impl::Cscb}, {"+CPMS", &Impl::Cpms}, {"+CMGL", &Impl::Cmgl},
      {"+CMGR", &Impl::Cmgr}, {"+CMGD", &Impl::Cmgd}, {"+CMGS", &Impl::Cmgs},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (command.name == name) return (impl_.get()->*handler)(command);
  }
  return std::nullopt;
}

std::optional<AtReply> SmsService::OnTextByte(char byte) {
  return impl_->TextByte(byte);
}

void SmsService::Reset() {
  impl_->Reset();
}

}  // namespace modemsim
