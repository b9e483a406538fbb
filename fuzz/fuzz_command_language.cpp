// The command language against an independent reading of its forms.
//
// Every input is recognised as a line from the monitor and as a line from the
// operator. A second recogniser, written with POSIX extended regular expressions
// from the table of forms, says which form must match and with which arguments; the
// two must agree exactly, job arguments and decoded call bytes included. Every
// recognised job is also written back as a command line of its own, which must be
// recognised as the same job.
#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/core/command_language.h"

namespace {

using dialvane::CommandSource;
using dialvane::Recognition;
using dialvane::Rejection;

const std::string W = "[ \t\n\v\f\r]*";
const std::string kPhone = "\\+([0-9]{1,14})";
const std::string kName = "\\(" + W + "([^) \t\n\v\f\r][^)]*)\\)";
const std::string kRest = "([^ \t\n\v\f\r].*)";
const std::string kHistory = "^" + W + "Get " + W + "History " + W + "from " + W + kPhone + W;
const std::string kLoad = "^" + W + "Load " + W + "to " + W + kPhone + W;
const std::string kCall = "^" + W + "Call " + W + "to " + W + kPhone + W;

// The forms in their order; the groups are the conversions a form keeps.
std::vector<std::string> FormPatterns() {
  const std::string number2 = "([0-9]{1,2})";
  const std::string number5 = "([0-9]{1,5})";
  const std::string comma = "," + W;
  return {
      kHistory + kName + W + "$",
      kHistory + "$",
      kHistory + kName + W + comma + comma + "$",
      kHistory + comma + comma + "$",
      kHistory + kName + W + comma + number2 + W + comma + number2 + W + "$",
      kHistory + comma + number2 + W + comma + number2 + W + "$",
      kLoad + comma + "([0-9])" + W + comma + kRest + "$",
      kLoad + comma + comma + kRest + "$",
      "^" + W + "Send " + W + "to " + W + kPhone + W + comma + kPhone + W + comma + kRest + "$",
      kCall + comma + number5 + W + comma + kRest + "$",
      kCall + comma + comma + kRest + "$",
      kCall + kName + W + comma + number5 + W + comma + kRest + "$",
      kCall + kName + W + comma + comma + kRest + "$",
      "^" + W + "Get " + W + "messages" + W + "$",
      "^" + W + "Init " + W + "Modem" + W + "$",
      "^" + W + "Select " + W + "Port " + W + "[cC][oO][mM]([0-9]{1,3})" + W + ":" + W + "$",
  };
}

const char kWellFormedCallText[] = "^([^][]|\\[[ \t]*([0-9A-Fa-f]{2}[ \t]*)*\\])*$";

struct Compiled {
  regex_t forms[16];
  regex_t call_text;
  Compiled() {
    const std::vector<std::string> patterns = FormPatterns();
    for (int i = 0; i < 16; ++i) {
      if (regcomp(&forms[i], patterns[i].c_str(), REG_EXTENDED) != 0) std::abort();
    }
    if (regcomp(&call_text, kWellFormedCallText, REG_EXTENDED | REG_NOSUB) != 0) std::abort();
  }
};

const Compiled& Regexes() {
  static const Compiled compiled;
  return compiled;
}

std::optional<std::vector<uint8_t>> OracleDecode(const std::string& text) {
  if (regexec(&Regexes().call_text, text.c_str(), 0, nullptr, 0) != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bool in_group = false;
  std::string digits;
  for (char c : text) {
    if (!in_group) {
      if (c == '[') {
        in_group = true;
      } else {
        bytes.push_back(static_cast<uint8_t>(c));
      }
    } else if (c == ']') {
      in_group = false;
    } else if (c != ' ' && c != '\t') {
      digits += c;
      if (digits.size() == 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
        digits.clear();
      }
    }
  }
  return bytes;
}

Recognition OracleRecognise(const std::string& line, CommandSource source) {
  regmatch_t m[8];
  const auto group = [&](int i) {
    return std::string(line, static_cast<size_t>(m[i].rm_so),
                       static_cast<size_t>(m[i].rm_eo - m[i].rm_so));
  };
  const auto number = [&](int i) { return std::strtoull(group(i).c_str(), nullptr, 10); };
  const auto phone_ok = [&](int i) {
    return number(i) >= 10000000000ull && number(i) < 100000000000000ull;
  };
  const auto call = [&](int form, uint32_t wait, int text_group,
                        std::optional<std::string> station) -> std::optional<Recognition> {
    auto bytes = OracleDecode(group(text_group));
    if (!bytes) return Recognition{form, Rejection::kMalformedCallText, std::monostate{}};
    return Recognition{form, Rejection::kNone,
                       dialvane::CallToJob{number(1), wait, group(text_group), *bytes, station}};
  };
  for (int form = 1; form <= 16; ++form) {
    if (form == 16 && source == CommandSource::kMonitor) break;
    if (regexec(&Regexes().forms[form - 1], line.c_str(), 8, m, 0) != 0) continue;
    if (form <= 13 && !phone_ok(1)) continue;
    const auto job = [&](dialvane::CommandJob j) { return Recognition{form, Rejection::kNone, j}; };
    std::optional<Recognition> r;
    switch (form) {
      case 1:
      case 3:
        r = job(dialvane::GetHistoryJob{number(1), group(2), 3, 3});
        break;
      case 2:
      case 4:
        r = job(dialvane::GetHistoryJob{number(1), std::nullopt, 3, 3});
        break;
      case 5:
        r = job(dialvane::GetHistoryJob{number(1), group(2), static_cast<uint32_t>(number(3)),
                                        static_cast<uint32_t>(number(4))});
        break;
      case 6:
        r = job(dialvane::GetHistoryJob{number(1), std::nullopt, static_cast<uint32_t>(number(2)),
                                        static_cast<uint32_t>(number(3))});
        break;
      case 7:
        if (number(2) != 0) {
          r = job(dialvane::LoadToJob{number(1), static_cast<uint32_t>(number(2)), group(3)});
        }
        break;
      case 8:
        r = job(dialvane::LoadToJob{number(1), 3, group(2)});
        break;
      case 9:
        if (!phone_ok(2)) break;
        if (group(3).size() > 160) {
          r = Recognition{form, Rejection::kSmsTextTooLong, std::monostate{}};
        } else {
          r = job(dialvane::SendToJob{number(1), number(2), group(3)});
        }
        break;
      case 10:
        r = call(form, static_cast<uint32_t>(number(2)), 3, std::nullopt);
        break;
      case 11:
        r = call(form, 5000, 2, std::nullopt);
        break;
      case 12:
        r = call(form, static_cast<uint32_t>(number(3)), 4, group(2));
        break;
      case 13:
        r = call(form, 5000, 3, group(2));
        break;
      case 14:
        r = job(dialvane::GetMessagesJob{});
        break;
      case 15:
        r = job(dialvane::InitModemJob{});
        break;
      case 16:
        if (number(1) >= 1 && number(1) <= 256) {
          r = job(dialvane::SelectPortJob{static_cast<uint32_t>(number(1) - 1)});
        }
        break;
    }
    if (r) return *r;
  }
  return Recognition{0, Rejection::kUnrecognised, std::monostate{}};
}

// The recognised job written back as a command line in the forms' own words.
std::string Render(const dialvane::CommandJob& job) {
  const auto phone = [](uint64_t n) { return "+" + std::to_string(n); };
  const auto station = [](const std::optional<std::string>& s) {
    return s ? " (" + *s + ")" : std::string();
  };
  if (auto* j = std::get_if<dialvane::GetHistoryJob>(&job)) {
    return "Get History from " + phone(j->phone) + station(j->station) + " , " +
           std::to_string(j->connect_attempts) + " , " + std::to_string(j->tries_per_segment);
  }
  if (auto* j = std::get_if<dialvane::LoadToJob>(&job)) {
    return "Load to " + phone(j->phone) + " , " + std::to_string(j->loader_attempts) + " , " +
           j->file_name;
  }
  if (auto* j = std::get_if<dialvane::SendToJob>(&job)) {
    return "Send to " + phone(j->destination) + " , " + phone(j->service_centre) + " , " + j->text;
  }
  if (auto* j = std::get_if<dialvane::CallToJob>(&job)) {
    return "Call to " + phone(j->phone) + station(j->station) + " , " + std::to_string(j->wait_ms) +
           " , " + j->text;
  }
  if (std::holds_alternative<dialvane::GetMessagesJob>(job)) return "Get messages";
  if (std::holds_alternative<dialvane::InitModemJob>(job)) return "Init Modem";
  if (auto* j = std::get_if<dialvane::SelectPortJob>(&job)) {
    return "Select Port COM" + std::to_string(j->port_index + 1) + ":";
  }
  return std::string();
}

void Check(std::string_view input, CommandSource source) {
  const Recognition got = dialvane::RecogniseCommand(input, source);
  const std::string line(input.substr(0, input.find('\0')));
  const Recognition expected = OracleRecognise(line, source);
  if (!(got == expected)) {
    std::fprintf(stderr, "line \"%s\": recognised as form %d (%d), independent reading %d (%d)\n",
                 line.c_str(), got.form, static_cast<int>(got.rejection), expected.form,
                 static_cast<int>(expected.rejection));
    std::abort();
  }
  if (got.recognised()) {
    const Recognition again = dialvane::RecogniseCommand(Render(got.job), source);
    if (!again.recognised() || !(again.job == got.job)) {
      std::fprintf(stderr, "line \"%s\": its job written back is not the same job\n", line.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input, CommandSource::kMonitor);
  Check(input, CommandSource::kOperator);
  return 0;
}
