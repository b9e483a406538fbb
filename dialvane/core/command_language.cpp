#include "dialvane/core/command_language.h"

#include <array>
#include <cstdio>

#include "dialvane/core/call_text.h"
#include "dialvane/core/scan_pattern.h"

namespace dialvane {
namespace {

// The forms, tried strictly in this order; the first that matches wins. `made` is the
// number of conversions a matching line makes. A trailing "%c" that must fail is how
// a form demands that nothing but white space follows. The "%c" right after each
// leading keyword ("Get", "History", "from", "Load", "Send", "Call", "to", "Init",
// "Select", and "Port") must be a space: a tab there fails the form.
//
// Readings chosen where the patterns alone would leave a choice:
// - "+N" and "COMn" are written together: no white space between "+" or "COM" and
//   the digits, and no sign ("+ 79161234567" and "COM +3:" fail).
// - The station name runs from the first character after "(" that is not white space
//   to the next ")", and keeps its trailing white space.
// - A rest of the line (file name, SMS text, call text) starts at its first
//   character that is not white space and keeps everything after it.
struct Form {
  int number;
  std::string_view pattern;
  int made;
  int keyword_blanks;  // leading "%c" conversions that must be spaces
};

constexpr std::array<Form, 16> kForms = {{
    {1, " Get%c History%c from%c +%14I64u ( %[^)]%c %c", 6, 3},
    {2, " Get%c History%c from%c +%14I64u %c", 4, 3},
    {3, " Get%c History%c from%c +%14I64u ( %[^)]) , %c %c", 6, 3},
    {4, " Get%c History%c from%c +%14I64u , %c %c", 5, 3},
    {5, " Get%c History%c from%c +%14I64u ( %[^)]) , %2lu , %2lu %c", 7, 3},
    {6, " Get%c History%c from%c +%14I64u , %2lu , %2lu %c", 6, 3},
    {7, " Load%c to%c +%14I64u , %1lu , %[^]", 5, 2},
    {8, " Load%c to%c +%14I64u , , %[^]", 4, 2},
    {9, " Send%c to%c +%14I64u , +%14I64u , %[^]", 5, 2},
    {10, " Call%c to%c +%14I64u , %5lu , %[^]", 5, 2},
    {11, " Call%c to%c +%14I64u , , %[^]", 4, 2},
    {12, " Call%c to%c +%14I64u ( %[^)]) , %5lu , %[^]", 6, 2},
    {13, " Call%c to%c +%14I64u ( %[^)]) , , %[^]", 5, 2},
    {14, " Get%c message%c %c", 2, 1},
    {15, " Init%c Mode%c %c", 2, 1},
    {16, " Select%c Port%c %c%c%c%3lu %c %c", 7, 2},
}};

constexpr int kSelectPortForm = 16;

bool IsPhoneNumber(uint64_t value) {
  return value >= kMinPhoneNumber && value < kPhoneNumberLimit;
}

bool Either(char c, char lower, char upper) {
  return c == lower || c == upper;
}

Recognition Recognised(int form, CommandJob job) {
  return {form, Rejection::kNone, std::move(job)};
}

Recognition Rejected(int form, Rejection why) {
  return {form, why, std::monostate{}};
}

std::optional<Recognition> CallTo(int form, uint64_t phone, uint32_t wait_ms, std::string_view text,
                                  std::optional<std::string> station) {
  std::optional<std::vector<uint8_t>> bytes = DecodeCallText(text);
  if (!bytes) return Rejected(form, Rejection::kMalformedCallText);
  return Recognised(
      form, CallToJob{phone, wait_ms, std::string(text), std::move(*bytes), std::move(station)});
}

// The form's own checks and its job, once the line has made the form's conversions
// and the keyword blanks are there; nothing when the checks fail the form.
std::optional<Recognition> Match(int form, const ScanResult& scan) {
  const auto& v = scan.values;
  const auto text = [](const ScannedValue& value) { return std::string(value.text); };
  const auto number = [](const ScannedValue& value) { return static_cast<uint32_t>(value.number); };
  switch (form) {
    case 1:
      if (!IsPhoneNumber(v[3].number) || v[5].character != ')') return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, text(v[4])});
    case 2:
      if (!IsPhoneNumber(v[3].number)) return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, std::nullopt});
    case 3:
      if (!IsPhoneNumber(v[3].number) || v[5].character != ',') return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, text(v[4])});
    case 4:
      if (!IsPhoneNumber(v[3].number) || v[4].character != ',') return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, std::nullopt});
    case 5:
      if (!IsPhoneNumber(v[3].number)) return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, text(v[4]), number(v[5]), number(v[6])});
    case 6:
      if (!IsPhoneNumber(v[3].number)) return std::nullopt;
      return Recognised(form, GetHistoryJob{v[3].number, std::nullopt, number(v[4]), number(v[5])});
    case 7:
      if (!IsPhoneNumber(v[2].number) || v[3].number == 0) return std::nullopt;
      return Recognised(form, LoadToJob{v[2].number, number(v[3]), text(v[4])});
    case 8:
      if (!IsPhoneNumber(v[2].number)) return std::nullopt;
      return Recognised(form, LoadToJob{v[2].number, kDefaultLoaderAttempts, text(v[3])});
    case 9:
      if (!IsPhoneNumber(v[2].number) || !IsPhoneNumber(v[3].number)) return std::nullopt;
      if (v[4].text.size() > kMaxSmsText) return Rejected(form, Rejection::kSmsTextTooLong);
      return Recognised(form, SendToJob{v[2].number, v[3].number, text(v[4])});
    case 10:
      if (!IsPhoneNumber(v[2].number)) return std::nullopt;
      return CallTo(form, v[2].number, number(v[3]), v[4].text, std::nullopt);
    case 11:
      if (!IsPhoneNumber(v[2].number)) return std::nullopt;
      return CallTo(form, v[2].number, kDefaultCallWaitMs, v[3].text, std::nullopt);
    case 12:
      if (!IsPhoneNumber(v[2].number)) return std::nullopt;
      return CallTo(form, v[2].number, number(v[4]), v[5].text, text(v[3]));
    case 13:
      if (!IsPhoneNumber(v[2].number)) return std::nullopt;
      return CallTo(form, v[2].number, kDefaultCallWaitMs, v[4].text, text(v[3]));
    case 14:
      if (v[1].character != 's') return std::nullopt;
      return Recognised(form, GetMessagesJob{});
    case 15:
      if (v[1].character != 'm') return std::nullopt;
      return Recognised(form, InitModemJob{});
    case 16:
      if (!Either(v[2].character, 'c', 'C') || !Either(v[3].character, 'o', 'O') ||
          !Either(v[4].character, 'm', 'M') || v[5].number < 1 || v[5].number > kPortCount ||
          v[6].character != ':') {
        return std::nullopt;
      }
      return Recognised(form, SelectPortJob{number(v[5]) - 1});
  }
  return std::nullopt;
}

}  // namespace

Recognition RecogniseCommand(std::string_view text, CommandSource source) {
  text = text.substr(0, text.find('\0'));
  for (const Form& form : kForms) {
    if (form.number == kSelectPortForm && source == CommandSource::kMonitor) break;
    const ScanResult scan = ScanPattern(form.pattern, text);
    if (scan.made != form.made) continue;
    bool blanks = true;
    for (int i = 0; i < form.keyword_blanks; ++i)
      blanks = blanks && scan.values[i].character == ' ';
    if (!blanks) continue;
    if (std::optional<Recognition> match = Match(form.number, scan)) return std::move(*match);
  }
  return Rejected(0, Rejection::kUnrecognised);
}

namespace {

std::string Phone(uint64_t number) {
  return "+" + std::to_string(number);
}

std::string Station(const std::optional<std::string>& station) {
  return station ? " (" + *station + ")" : std::string();
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::string DescribeRecognition(const Recognition& r) {
  const std::string form = "form " + std::to_string(r.form);
  switch (r.rejection) {
    case Rejection::kUnrecognised:
      return "rejected: no form matches";
    case Rejection::kSmsTextTooLong:
      return "rejected (" + form + "): the SMS text is over 160 characters";
    case Rejection::kMalformedCallText:
      return "rejected (" + form + "): the call text has a malformed bracket group";
    case Rejection::kNone:
      break;
  }
  std::string out = form + ": ";
  if (const auto* j = std::get_if<GetHistoryJob>(&r.job)) {
    out += "GetHistory " + Phone(j->phone) + Station(j->station) + ", " +
           std::to_string(j->connect_attempts) + " connect attempts, " +
           std::to_string(j->tries_per_segment) + " tries per segment";
  } else if (const auto* j = std::get_if<LoadToJob>(&r.job)) {
    out += "LoadTo " + Phone(j->phone) + ", " + std::to_string(j->loader_attempts) +
           " attempts, file " + Quoted(j->file_name);
  } else if (const auto* j = std::get_if<SendToJob>(&r.job)) {
    out += "SendTo " + Phone(j->destination) + " through " + Phone(j->service_centre) + ", text " +
           Quoted(j->text);
  } else if (const auto* j = std::get_if<CallToJob>(&r.job)) {
    out += "CallTo " + Phone(j->phone) + Station(j->station) + ", wait " +
           std::to_string(j->wait_ms) + " ms, text " + Quoted(j->text) + " (" +
           std::to_string(j->bytes.size()) + " bytes";
    const char* separator = ": ";
    for (uint8_t byte : j->bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", byte);
      out += separator;
      out += hex;
      separator = " ";
    }
    out += ")";
  } else if (std::holds_alternative<GetMessagesJob>(r.job)) {
    out += "GetMessages";
  } else if (std::holds_alternative<InitModemJob>(r.job)) {
    out += "InitModem";
  } else if (const auto* j = std::get_if<SelectPortJob>(&r.job)) {
    out += "SelectPort COM" + std::to_string(j->port_index + 1);
  }
  return out;
}

}  // namespace dialvane
