#include "tools/modem-sim/sms_scenario.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tools/modem-sim/sms_charset.h"

namespace modemsim {
namespace {

using nlohmann::json;

constexpr int64_t kLongestDelayMs = 3'600'000;

[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw std::runtime_error(key + ": " + problem);
}

void RejectUnknownKeys(const json& object, const std::string& path,
                       std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    bool is_known = false;
    for (std::string_view name : known)
      is_known = is_known || key == name;
    if (!is_known) Fail(path + "." + key, "unknown key");
  }
}

int Integer(const json& value, const std::string& key, int64_t least, int64_t most) {
  if (!value.is_number_integer()) Fail(key, "expected an integer, got " + value.dump());
  // An unsigned value beyond the signed range is out of range whatever the bounds.
  const int64_t number =
      value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? -1 : value.get<int64_t>();
  if (number < least || number > most) {
    Fail(key, "expected " + std::to_string(least) + " to " + std::to_string(most) + ", got " +
                  value.dump());
  }
  return static_cast<int>(number);
}

std::string String(const json& value, const std::string& key) {
  if (!value.is_string()) Fail(key, "expected a string, got " + value.dump());
  return value.get<std::string>();
}

bool Boolean(const json& value, const std::string& key) {
  if (!value.is_boolean()) Fail(key, "expected true or false, got " + value.dump());
  return value.get<bool>();
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "yy/MM/dd,hh:mm:ss+zz" or with "-": the layout only, so that a scenario can list
// a time stamp no network would send.
bool IsTimeStamp(std::string_view time) {
  static constexpr std::string_view kLayout = "00/00/00,00:00:00+00";
  if (time.size() != kLayout.size()) return false;
  for (size_t i = 0; i < time.size(); ++i) {
    if (kLayout[i] == '0') {
      if (!IsDigit(time[i])) return false;
    } else if (kLayout[i] == '+') {
      if (time[i] != '+' && time[i] != '-') return false;
    } else if (time[i] != kLayout[i]) {
      return false;
    }
  }
  return true;
}

std::chrono::milliseconds Delay(const json& value, const std::string& key) {
  return std::chrono::milliseconds(Integer(value, key, 0, kLongestDelayMs));
}

SmsMessage ParseMessage(const json& entry, const std::string& path, int capacity) {
  if (!entry.is_object()) Fail(path, "expected an object, got " + entry.dump());
  RejectUnknownKeys(entry, path, {"index", "status", "sender", "time", "text", "hex"});
  SmsMessage message;
  if (!entry.contains("index")) Fail(path + ".index", "missing");
  message.index = Integer(entry["index"], path + ".index", 1, capacity);
  if (entry.contains("status")) {
    const std::string name = String(entry["status"], path + ".status");
    const std::optional<SmsStatus> status = StatusFromName(name);
    if (!status) {
      Fail(path + ".status",
           "expected \"REC UNREAD\", \"REC READ\", \"STO UNSENT\" or \"STO SENT\", got \"" + name +
               "\"");
    }
    message.status = *status;
  }
  if (!entry.contains("sender")) Fail(path + ".sender", "missing");
  message.number = String(entry["sender"], path + ".sender");
  for (char c : message.number) {
    // The number is listed between quotes on a line of its own.
    if (c == '"' || static_cast<uint8_t>(c) < 0x20) {
      Fail(path + ".sender",
           "no quotes or control characters allowed, got " + entry["sender"].dump());
    }
  }
  if (IsReceived(message.status)) {
    if (!entry.contains("time")) Fail(path + ".time", "missing (received messages have one)");
    message.time = String(entry["time"], path + ".time");
    if (!IsTimeStamp(message.time)) {
      Fail(path + ".time",
           "expected \"yy/MM/dd,hh:mm:ss+zz\" (or -zz), got \"" + message.time + "\"");
    }
  } else if (entry.contains("time")) {
    Fail(path + ".time", "stored messages carry no time stamp");
  }
  const bool has_text = entry.contains("text");
  if (has_text == entry.contains("hex")) Fail(path, "give either \"text\" or \"hex\"");
  if (has_text) {
    message.text = String(entry["text"], path + ".text");
    if (!Utf8ToGsmCodes(message.text)) {
      Fail(path + ".text",
           "has characters outside the GSM default alphabet; give such a body as \"hex\"");
    }
  } else {
    message.hex = String(entry["hex"], path + ".hex");
  }
  return message;
}

}  // namespace

SmsScenario ParseSmsScenario(const json& sms_section) {
  SmsScenario scenario;
  if (sms_section.is_null()) return scenario;
  const std::string path = "sms";
  if (!sms_section.is_object()) Fail(path, "expected an object, got " + sms_section.dump());
  RejectUnknownKeys(sms_section, path,
                    {"send", "first_reference", "send_error", "send_delay_ms", "prompt",
                     "prompt_delay_ms", "service_centre", "capacity", "inbox"});
  const auto has = [&](const char* key) { return sms_section.contains(key); };
  const auto at = [&](const char* key) -> const json& { return sms_section[key]; };

  if (has("send")) {
    const std::string send = String(at("send"), "sms.send");
    if (send == "accept") {
      scenario.send = SmsScenario::SendOutcome::kAccept;
    } else if (send == "error") {
      scenario.send = SmsScenario::SendOutcome::kError;
    } else if (send == "silent") {
      scenario.send = SmsScenario::SendOutcome::kSilent;
    } else {
      Fail("sms.send", "expected \"accept\", \"error\" or \"silent\", got \"" + send + "\"");
    }
  }
  if (has("first_reference")) {
    scenario.first_reference = Integer(at("first_reference"), "sms.first_reference", 0, 255);
  }
  // Codes from 512 on are the manufacturer's own; the modem answers 512 when it cannot
  // reach the network, for instance.
  if (has("send_error")) scenario.send_error = Integer(at("send_error"), "sms.send_error", 0, 999);
  if (has("send_delay_ms")) scenario.send_delay = Delay(at("send_delay_ms"), "sms.send_delay_ms");
  if (has("prompt")) scenario.prompt = Boolean(at("prompt"), "sms.prompt");
  if (has("prompt_delay_ms")) {
    scenario.prompt_delay = Delay(at("prompt_delay_ms"), "sms.prompt_delay_ms");
  }
  if (has("service_centre")) {
    scenario.service_centre = String(at("service_centre"), "sms.service_centre");
    if (!IsPhoneNumber(scenario.service_centre)) {
      Fail("sms.service_centre",
           "expected digits with an optional leading +, got \"" + scenario.service_centre + "\"");
    }
  }
  if (has("capacity")) scenario.capacity = Integer(at("capacity"), "sms.capacity", 1, 255);
  if (has("inbox")) {
    const json& inbox = at("inbox");
    if (!inbox.is_array()) Fail("sms.inbox", "expected an array, got " + inbox.dump());
    std::set<int> indices;
    for (size_t i = 0; i < inbox.size(); ++i) {
      const std::string entry_path = "sms.inbox[" + std::to_string(i) + "]";
      SmsMessage message = ParseMessage(inbox[i], entry_path, scenario.capacity);
      if (!indices.insert(message.index).second) {
        Fail(entry_path + ".index", "index " + std::to_string(message.index) + " used twice");
      }
      scenario.inbox.push_back(std::move(message));
    }
  }
  return scenario;
}

}  // namespace modemsim
