/*
 * Simulates the GSM modem between the computer's serial line and scripted stations. Bytes from the
 * line arrive at OnComputerBytes: in command state they are echoed and gathered after "AT" into a
 * command line, which RunCommandLine answers from scripted answers, the SMS handler and the
 * built-in basic and extended commands; during a call they go to the station through
 * upstream_pacer_. Every reply is queued as a Pending entry with a delay and sent one at a time,
 * and an entry tied to a call generation that has since moved on is dropped. Dial, ConnectCall,
 * EndCall and Restart move state_, while Transmit, FlushHeld and UpdateSignals apply garbling,
 * output holds and the DSR, DCD and CTS lines.
 */
#include "tools/modem-sim/modem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "tools/modem-sim/at_parser.h"

namespace modemsim {
namespace {

using std::chrono::milliseconds;

// Settings the modem stores as given and reads back as "+NAME: value", with their
// power-on values.
const std::map<std::string, std::string>& PlainSettings() {
  // Values are kept as text: a set stores its arguments verbatim, and a read prints "NAME: value"
  // (see ExecuteExtended).
  static const std::map<std::string, std::string> settings = {
      {"+CAOC", "1"},
      {"+CBST", "7,0,1"},
      {"+CCED", "0"},
      {"+CCUG", "0,0,0"},
      {"+CCWA", "0"},
      {"+CGCLASS", "\"B\""},
      {"+CLIP", "0"},
      {"+CLIR", "0"},
      {"+CMEC", "0,0,0"},
      {"+CMER", "0,0,0,0,0"},
      {"+CNMI", "0,1,0,0,0"},
      {"+COLP", "0"},
      {"+CR", "0"},
      {"+CRC", "0"},
      {"+CREG", "0"},
      {"+CRLP", "61,61,48,6,1"},
      {"+CSCB", "0"},
      {"+CSSN", "0,0"},
      {"+DOPT", "1,1"},
      {"+DR", "0"},
      {"+DS", "3,0,2048,20"},
      {"+FCLASS", "0"},
      {"+ILRR", "0"},
      {"+WBCM", "0,0"},
      {"+WDR", "0,0"},
      {"+WFM", "0"},
      {"+WIND", "0"},
      {"+WLOC", "0"},
      {"+WPCS", "\"TRANSPARENT\""},
      {"+WRIM", "0"},
  };
  return settings;
}

// Fixed answers of the identification and state commands.
const std::map<std::string, std::vector<std::string>>& FixedAnswers() {
  // Keys are the command name followed by its arguments, or by "?" or "=?" for the read and test
  // forms, for example "I6" or "+CIND=?". An empty vector such as +CLCC answers a bare OK.
  static const std::map<std::string, std::vector<std::string>> answers = {
      {"+CGMM", {"MULTIBAND  900E  1800"}},
      {"+CGMR", {"650_09gg.Q2406B 1266500 082605 17:06"}},
      {"+CGSN", {"351234567890123"}},
      {"+WHWV", {"Hardware Version 4.14"}},
      {"+WDOP", {"Production Date (W/Y): 01/2006"}},
      {"+WMSN", {"Serial Number 123456789012345"}},
      {"+WSSW", {"A00_00gg.Q2406B 000000008F5DC6EA"}},
      {"+GCAP", {"+GCAP: +CGSM,+FCLASS,+DS"}},
      {"+CIMI", {"250991234567890"}},
      {"+CCID", {"+CCID: \"8970199123456789012\""}},
      {"+CEER", {"+CEER: Error 0"}},
      {"+CLCC", {}},
      {"+CIND?", {"+CIND: 5,3,1,1,0,0,0"}},
      {"+CIND=?",
       {"+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0-1)),"
        "(\"message\",(0-1)),(\"call\",(0-1)),(\"roam\",(0-1)),(\"smsfull\",(0-1))"}},
      {"+CACM?", {"+CACM: \"000000\""}},
      {"+CAMM?", {"+CAMM: \"000000\""}},
      {"I6",
       {"DATA RATES: AUTOBAUD,300,1200,1200/75,2400,4800,9600,14400",
        "DATA MODES: T/NT,ASYNCHRONOUS", "FAX CLASS 1,2"}},
      {"I7", {"SPEECH CODINGS: FR,EFR,HR,AMR"}},
      {"I", {"MULTIBAND  900E  1800"}},
      {"I0", {"MULTIBAND  900E  1800"}},
  };
  return answers;
}

bool ParseInt(const std::string& text, int min, int max, int& out) {
  // Text longer than 9 digits is refused, so value * 10 cannot overflow an int; the largest text
  // that reaches the range check is 999999999.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // A sign is not a digit, so negative text fails even when min is below zero.
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParsePair(const std::string& text, int max_first, int max_second, int& first, int& second) {
  // Splits at the first comma only: "1,2,3" leaves "2,3" as the second part, which ParseInt
  // refuses. Both parts have a minimum of 0.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  return ParseInt(text.substr(0, comma), 0, max_first, first) &&
         ParseInt(text.substr(comma + 1), 0, max_second, second);
}

AtReply Ok(std::vector<std::string> info = {}) {
  AtReply reply;
  reply.info = std::move(info);
  return reply;
}

// A cme of -1 means no +CME number, so FormatFinal prints a plain ERROR.
AtReply Error(int cme = -1) {
  AtReply reply;
  reply.final = AtReply::Final::kError;
  reply.cme_error = cme;
  return reply;
}

// +CME ERROR 3: operation not allowed (a value the modem does not take).
constexpr int kNotAllowed = 3;

}  // namespace

// pacer_ paces station bytes toward the computer through SendCallBytes; upstream_pacer_ paces the
// computer's bytes toward the station.
Modem::Modem(const ModemScenario& scenario, EventLoop& loop, EventSink& events)
    : scenario_(scenario),
      loop_(loop),
      events_(events),
      sms_(scenario.sms, events),
      pacer_(loop, [this](std::string_view bytes) { SendCallBytes(bytes); }),
      upstream_pacer_(loop, [this](std::string_view bytes) {
        if (station_) station_->OnData(bytes);
      }) {
  factory_.echo = scenario.echo;
  factory_.ipr = scenario.ipr;
  factory_.icf_format = scenario.icf_format;
  factory_.icf_parity = scenario.icf_parity;
  factory_.ifc_dce_by_dte = scenario.ifc_dce_by_dte;
  factory_.ifc_dte_by_dce = scenario.ifc_dte_by_dce;
  // factory_ holds the power-on values; profile_ (the stored profile for &W and Z) and settings_
  // (the live values) start as copies of it.
  factory_.values = PlainSettings();
  factory_.values["S0"] = "0";
  factory_.wbhv = {{"0", "0"}, {"1", "0"}, {"2", "0"}};
  profile_ = factory_;
  settings_ = factory_;
  silent_ = scenario.silent;
  // Faults for dial 0 apply at power-on; StartModemFaults emits no event for dial 0.
  StartModemFaults(0);
}

Modem::~Modem() = default;

void Modem::Attach(Line& line) {
  line_ = &line;
  // The signals are pushed to the new line even when unchanged, because UpdateSignals sends only
  // changes.
  UpdateSignals();
  line_->SetSignals(signals_);
}

LineFormat Modem::ModemFormat() const {
  LineFormat f;
  // An IPR of 0 is autobaud, so the modem follows the computer's rate.
  f.baud = settings_.ipr == 0 ? computer_format_.baud : settings_.ipr;
  static constexpr Parity kParity[] = {Parity::kOdd, Parity::kEven, Parity::kMark, Parity::kSpace,
                                       Parity::kNone};
  // icf_parity indexes the table: 0 odd, 1 even, 2 mark, 3 space, 4 none.
  const Parity parity = kParity[settings_.icf_parity];
  // The format code chooses data bits, parity and stop bits; for example, format 5 with parity 1
  // gives 7 data bits, even parity and 1 stop bit. Format 3 and any unlisted code give 8N1.
  switch (settings_.icf_format) {
    case 1:
      f = {f.baud, 8, Parity::kNone, StopBits::kTwo};
      break;
    case 2:
      f = {f.baud, 8, parity, StopBits::kOne};
      break;
    case 4:
      f = {f.baud, 7, Parity::kNone, StopBits::kTwo};
      break;
    case 5:
      f = {f.baud, 7, parity, StopBits::kOne};
      break;
    case 6:
      f = {f.baud, 7, Parity::kNone, StopBits::kOne};
      break;
    default:
      f = {f.baud, 8, Parity::kNone, StopBits::kOne};
      break;
  }
  return f;
}

// --- the line ---------------------------------------------------------------------

void Modem::OnComputerFormat(const LineFormat& format) {
  computer_format_ = format;
}

void Modem::OnComputerAttached(bool attached) {
  attached_ = attached;
  if (!attached) {
    // A computer that goes away counts as a DTR drop, so the &D rules run before its control state
    // is reset.
    ComputerControl gone = computer_control_;
    gone.dtr = false;
    OnComputerControl(gone);
    computer_control_ = ComputerControl{};  // the next computer starts afresh
    // Output held for the departed computer is thrown away, and FlushHeld then recomputes the
    // pacer hold against the reset control state.
    held_output_.clear();
    FlushHeld();
    command_line_.clear();
    in_command_ = false;
  }
  UpdateSignals();
}

void Modem::OnComputerControl(const ComputerControl& control) {
  // Only a high-to-low DTR edge counts.
  const bool dtr_dropped = computer_control_.dtr && !control.dtr;
  computer_control_ = control;
  // Command, text entry and restart have no call to affect. A drop while dialling ends the dial
  // under &D2 but is ignored under &D1.
  if (dtr_dropped && state_ != State::kCommand && state_ != State::kTextEntry &&
      state_ != State::kRestarting) {
    // &D2 clears the call; &D1 returns to command state with the call kept.
    if (settings_.dtr_mode == 2) {
      EndCall("dtr", false);
    } else if (settings_.dtr_mode == 1 && state_ == State::kOnline) {
      state_ = State::kOnlineCommand;
      // Call 0 ties this OK to no call generation, so it is sent even if the call ends first.
      Queue({milliseconds(0), nullptr, FormatResult("OK", 0), ModemFormat(), nullptr, 0});
    }
  }
  // RTS may have changed, so the holds are recomputed on every control change.
  FlushHeld();
}

void Modem::OnComputerBytes(std::string_view raw) {
  // While silent or restarting, the computer's bytes are lost.
  if (silent_ || state_ == State::kRestarting) return;
  const std::string bytes = Garble(raw, ComputerFormat(), ModemFormat(), Direction::kToModem);
  if (state_ == State::kOnline) {
    // The station takes the computer's bytes at the line speed too.
    if (station_) upstream_pacer_.Append(bytes);
    return;
  }
  if (state_ == State::kDialling) {
    // Any character aborts dialling, as on every modem.
    EndCall("abort", true);
    return;
  }
  for (char c : bytes) {
    if (state_ == State::kTextEntry) {
      // Ctrl-Z and Escape end or cancel the text and are not echoed.
      if (settings_.echo && c != 0x1A && c != 0x1B)
        Transmit(std::string_view(&c, 1), ModemFormat());
      // A reply comes back only once the text entry is over; state_ returns to command before that
      // reply is queued.
      if (std::optional<AtReply> reply = sms_.OnTextByte(c)) {
        state_ = State::kCommand;
        Queue({scenario_.reply_delay + reply->delay, nullptr,
               FormatInfo(reply->info) + FormatFinal(*reply), ModemFormat(), nullptr, 0});
      }
      continue;
    }
    OnCommandByte(c);
  }
}

void Modem::OnCommandByte(char c) {
  if (c == 0x03 || c == 0x1B) {
    // Ctrl-C and Escape abandon a half-typed command line. Ctrl-C is echoed like any
    // other character: the driver's low-level console starts its commands with it and
    // waits for that echo to know the two sides agree again.
    if (c == 0x03 && settings_.echo) Transmit(std::string_view(&c, 1), ModemFormat());
    in_command_ = false;
    command_line_.clear();
    last_char_ = 0;
    return;
  }
  if (settings_.echo) Transmit(std::string_view(&c, 1), ModemFormat());
  // Until "AT" is seen in either case ("at" and "aT" work too), bytes are only echoed and the last
  // one remembered.
  if (!in_command_) {
    if ((last_char_ == 'A' || last_char_ == 'a') && (c == 'T' || c == 't')) {
      in_command_ = true;
      command_line_.clear();
      last_char_ = 0;
    } else {
      last_char_ = c;
    }
    return;
  }
  // CR runs the line, backspace removes one character and LF is ignored. Past 1024 characters
  // further bytes are dropped, though they are still echoed.
  if (c == '\r') {
    in_command_ = false;
    RunCommandLine(std::exchange(command_line_, std::string()));
  } else if (c == 0x08) {
    if (!command_line_.empty()) command_line_.pop_back();
  } else if (c != '\n' && command_line_.size() < 1024) {
    command_line_ += c;
  }
}

// --- commands ---------------------------------------------------------------------

void Modem::RunCommandLine(const std::string& after_at) {
  // The format is taken before any command runs, so after +IPR, Z or &F the reply still goes out
  // at the old rate.
  const LineFormat reply_format = ModemFormat();  // a rate change applies after the reply
  const std::optional<std::vector<AtCommand>> commands = ParseCommandLine(after_at);
  // A line that fails to parse gets ERROR and emits no "command" event.
  if (!commands) {
    Queue({scenario_.reply_delay, nullptr, FormatFinal(Error()), reply_format, nullptr, 0});
    return;
  }
  events_.Emit({{"event", "command"}, {"line", "AT" + after_at}});
  std::string out;
  milliseconds delay = scenario_.reply_delay;
  std::function<void()> after;
  for (const AtCommand& command : *commands) {
    // D ends the line: earlier answers are queued first, and any commands after D are ignored. A
    // scripted answer for "D" turns off the built-in dial.
    if (command.name == "D" && !scenario_.answers.count("D")) {
      Queue({delay, nullptr, out, reply_format, nullptr, 0});
      Dial(command.args);
      return;
    }
    // The restart runs as the after-callback of the final OK, so OK goes out first; if a later
    // command on the line fails, the function returns before that queue and no restart happens.
    if (command.name == "+CFUN" && command.kind == AtCommand::Kind::kSet && command.args == "1" &&
        !scenario_.answers.count("+CFUN=1")) {
      after = [this] { Restart(); };
    }
    const AtReply reply = Execute(command);
    // Example: in "AT+X;+Y" where +Y has a 2 s delay, +X's answer is queued at reply_delay, and
    // +Y's answer with the OK follows 2 s after it has been sent.
    if (reply.delay.count() > 0 && !out.empty()) {
      // What the commands before it answered goes out before the modem works on this
      // one, as a modem answers each command of a line as it runs it.
      Queue({delay, nullptr, out, reply_format, nullptr, 0});
      out.clear();
      delay = milliseconds(0);
    }
    delay += reply.delay;
    out += FormatInfo(reply.info);
    // The first error stops the line; the effects of earlier commands remain.
    if (reply.final == AtReply::Final::kError) {
      Queue({delay, nullptr, out + FormatFinal(reply), reply_format, nullptr, 0});
      return;
    }
    if (reply.final == AtReply::Final::kPrompt) {
      state_ = State::kTextEntry;
      Queue({delay, nullptr, out + "\r\n> ", reply_format, nullptr, 0});
      return;
    }
    // kNone sends the output with no final result and skips the rest of the line.
    if (reply.final == AtReply::Final::kNone) {
      Queue({delay, nullptr, out, reply_format, nullptr, 0});
      return;
    }
  }
  Queue({delay, nullptr, out + FormatFinal(Ok()), reply_format, std::move(after), 0});
}

AtReply Modem::Execute(const AtCommand& command) {
  // The key is the command as typed, for example "+CMGF=1", "+CSQ?" or "I6".
  std::string key = command.name;
  switch (command.kind) {
    case AtCommand::Kind::kAction:
      key += command.args;
      break;
    case AtCommand::Kind::kRead:
      key += "?";
      break;
    case AtCommand::Kind::kTest:
      key += "=?";
      break;
    case AtCommand::Kind::kSet:
      key += "=" + command.args;
      break;
  }
  auto scripted = scenario_.answers.find(key);
  // Falls back to "NAME=", so one scripted answer covers every value of a set command.
  if (scripted == scenario_.answers.end() && command.kind == AtCommand::Kind::kSet) {
    scripted = scenario_.answers.find(command.name + "=");
  }
  // Scripted answers take precedence over all built-in handling and change no settings.
  if (scripted != scenario_.answers.end()) {
    AtReply reply;
    reply.info = scripted->second.lines;
    reply.final = scripted->second.final;
    reply.cme_error = scripted->second.cme_error;
    reply.delay = scripted->second.delay;
    return reply;
  }
  // Extended commands go to the SMS handler first and then to the built-in ones; anything
  // unhandled gets ERROR with no CME number.
  if (command.name[0] == '+') {
    if (std::optional<AtReply> reply = sms_.Handle(command)) return *reply;
    if (std::optional<AtReply> reply = ExecuteExtended(command)) return *reply;
  } else if (std::optional<AtReply> reply = ExecuteBasic(command)) {
    return *reply;
  }
  return Error();
}

std::optional<AtReply> Modem::ExecuteBasic(const AtCommand& c) {
  const std::string& n = c.name;
  // A missing argument means 0, so "ATE" is "ATE0".
  const std::string arg = c.args.empty() ? "0" : c.args;
  int value = 0;
  const auto flag = [&](bool& setting) {
    if (!ParseInt(arg, 0, 1, value)) return Error();
    setting = value == 1;
    return Ok();
  };
  const auto mode = [&](int& setting, int max) {
    if (!ParseInt(arg, 0, max, value)) return Error();
    setting = value;
    return Ok();
  };
  if (n == "E") return flag(settings_.echo);
  if (n == "Q") return flag(settings_.quiet);
  if (n == "V") return flag(settings_.verbose);
  if (n == "&C") return mode(settings_.dcd_mode, 1);
  if (n == "&D") return mode(settings_.dtr_mode, 2);
  if (n == "&S") return mode(settings_.dsr_mode, 1);
  if (n == "%C" || n == "%D") {
    if (!ParseInt(arg, 0, 2, value)) return Error();
    settings_.values[n] = arg;
    return Ok();
  }
  // &W, Z and &F copy the whole Settings, including rate and framing, so Z and &F can change the
  // line format for later replies.
  if (n == "&W") {
    profile_ = settings_;
    return Ok();
  }
  if (n == "Z") {
    settings_ = profile_;
    return Ok();
  }
  if (n == "&F") {
    settings_ = factory_;
    return Ok();
  }
  if (n == "&V") {
    // &V1 shows the stored profile, &V2 the factory values, and anything else the current ones.
    const Settings& s = c.args == "1" ? profile_ : c.args == "2" ? factory_ : settings_;
    char line1[128];
    char line2[128];
    std::snprintf(line1, sizeof line1, "Q:%d V:%d S0:%03d E:%d &C:%d &D:%d &S:%d", s.quiet,
                  s.verbose, std::atoi(s.values.at("S0").c_str()), s.echo, s.dcd_mode, s.dtr_mode,
                  s.dsr_mode);
    std::snprintf(line2, sizeof line2, "+IPR:%u +ICF:%d,%d +IFC:%d,%d +CMEE:%d", s.ipr,
                  s.icf_format, s.icf_parity, s.ifc_dce_by_dte, s.ifc_dte_by_dce, s.cmee);
    return Ok({line1, line2});
  }
  if (n == "H") {
    // H ends a call only from online command state; otherwise it just answers OK.
    if (state_ == State::kOnlineCommand) EndCall("command", false);
    return Ok();
  }
  if (n == "A") return Error();  // no call is ringing
  if (n == "O") {
    if (state_ != State::kOnlineCommand) return Error();
    state_ = State::kOnline;
    FlushHeld();  // the call's data goes on
    return Ok();
  }
  // S-registers: a read prints three digits, 000 for a register never set; a set takes 0-255 and
  // stores the text, so "ATS7=5" reads back "005".
  if (n[0] == 'S' && n.size() > 1) {
    if (c.kind == AtCommand::Kind::kRead) {
      char text[8];
      const auto it = settings_.values.find(n);
      std::snprintf(text, sizeof text, "%03d",
                    it == settings_.values.end() ? 0 : std::atoi(it->second.c_str()));
      return Ok({text});
    }
    if (c.kind == AtCommand::Kind::kSet) {
      if (!ParseInt(c.args, 0, 255, value)) return Error();
      settings_.values[n] = c.args;
      return Ok();
    }
  }
  // The last resort is the fixed table keyed by name plus arguments; nullopt makes Execute answer
  // ERROR.
  const auto fixed = FixedAnswers().find(n + c.args);
  if (fixed != FixedAnswers().end()) return Ok(fixed->second);
  return std::nullopt;
}

std::optional<AtReply> Modem::ExecuteExtended(const AtCommand& c) {
  using Kind = AtCommand::Kind;
  const std::string& n = c.name;
  int a = 0;
  int b = 0;
  if (n == "+CMEE") {
    if (c.kind == Kind::kRead) return Ok({"+CMEE: " + std::to_string(settings_.cmee)});
    if (c.kind == Kind::kTest) return Ok({"+CMEE: (0-1)"});
    // Only 0 or 1 are taken; anything else gets CME 3, which shows only when +CMEE is already
    // above 0.
    if (c.kind != Kind::kSet || !ParseInt(c.args, 0, 1, a)) return Error(kNotAllowed);
    settings_.cmee = a;
    return Ok();
  }
  if (n == "+IPR") {
    static const std::vector<int> kRates = {0,    300,   600,   1200,  2400,  4800,
                                            9600, 19200, 38400, 57600, 115200};
    if (c.kind == Kind::kRead) return Ok({"+IPR: " + std::to_string(settings_.ipr)});
    if (c.kind == Kind::kTest)
      return Ok({"+IPR: (0,2400,4800,9600,19200,38400,57600,115200),(300,600,1200)"});
    // The rate must appear in kRates, and 0 keeps autobaud.
    if (c.kind != Kind::kSet || !ParseInt(c.args, 0, 115200, a) ||
        std::find(kRates.begin(), kRates.end(), a) == kRates.end()) {
      return Error(kNotAllowed);
    }
    settings_.ipr = static_cast<uint32_t>(a);
    return Ok();
  }
  if (n == "+ICF") {
    if (c.kind == Kind::kRead) {
      return Ok({"+ICF: " + std::to_string(settings_.icf_format) + "," +
                 std::to_string(settings_.icf_parity)});
    }
    if (c.kind == Kind::kTest) return Ok({"+ICF: (1-6),(0-4)"});
    // Needs both values; format 0 is refused, and parity must be 0-4.
    if (c.kind != Kind::kSet || !ParsePair(c.args, 6, 4, a, b) || a == 0) return Error(kNotAllowed);
    settings_.icf_format = a;
    settings_.icf_parity = b;
    return Ok();
  }
  if (n == "+IFC") {
    if (c.kind == Kind::kRead) {
      return Ok({"+IFC: " + std::to_string(settings_.ifc_dce_by_dte) + "," +
                 std::to_string(settings_.ifc_dte_by_dce)});
    }
    if (c.kind == Kind::kTest) return Ok({"+IFC: (0,2),(0,2)"});
    // Each direction takes only 0 (none) or 2 (hardware). FlushHeld follows because ifc_dce_by_dte
    // decides OutputHeld.
    if (c.kind != Kind::kSet || !ParsePair(c.args, 2, 2, a, b) || a == 1 || b == 1) {
      return Error(kNotAllowed);
    }
    settings_.ifc_dce_by_dte = a;
    settings_.ifc_dte_by_dce = b;
    FlushHeld();
    return Ok();
  }
  if (n == "+CFUN") {
    if (c.kind == Kind::kRead) return Ok({"+CFUN: 1"});
    if (c.kind == Kind::kTest) return Ok({"+CFUN: (0,1)"});
    if (c.kind != Kind::kSet || !ParseInt(c.args, 0, 1, a)) return Error(kNotAllowed);
    // +CFUN=0 is accepted with no effect.
    return Ok();  // the restart of +CFUN=1 follows the reply
  }
  if (n == "+CPAS" && c.kind == Kind::kAction) {
    // 4 while a call is up, 0 otherwise.
    const bool in_call = state_ == State::kOnline || state_ == State::kOnlineCommand;
    return Ok({in_call ? "+CPAS: 4" : "+CPAS: 0"});
  }
  if (n == "+CGMI" && c.kind == Kind::kAction) return Ok({scenario_.identity});
  if (n == "+WBHV") {
    if (c.kind == Kind::kRead) {
      std::vector<std::string> lines;
      for (const auto& [m, v] : settings_.wbhv)
        lines.push_back("+WBHV: " + m + "," + v);
      return Ok(lines);
    }
    if (c.kind == Kind::kTest) return Ok({"+WBHV: (0-2),(0-1)"});
    if (c.kind != Kind::kSet || !ParsePair(c.args, 2, 1, a, b)) return Error(kNotAllowed);
    // Keyed by mode, so setting a mode again replaces its value.
    settings_.wbhv[std::to_string(a)] = std::to_string(b);
    return Ok();
  }
  if (n == "+CALA") {
    // Every form of +CALA just answers OK.
    if (c.kind == Kind::kSet) return Ok();  // every alarm slot is empty already
    return Ok();
  }
  if (n == "+CCLK" && c.kind == Kind::kRead) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // Local time with a two-digit year.
    std::strftime(text, sizeof text, "+CCLK: \"%y/%m/%d,%H:%M:%S\"", &local);
    return Ok({text});
  }
  // Read, test and action forms can come from the fixed table; set forms never do.
  const auto fixed = FixedAnswers().find(n + (c.kind == Kind::kRead   ? "?"
                                              : c.kind == Kind::kTest ? "=?"
                                                                      : ""));
  if (fixed != FixedAnswers().end() && c.kind != Kind::kSet) return Ok(fixed->second);
  // Plain settings: a set stores any non-empty arguments unchecked. The +CREG read appends ",1"
  // (registered, home network), and +WBCM appends fixed figures.
  const auto plain = settings_.values.find(n);
  if (plain != settings_.values.end()) {
    switch (c.kind) {
      case Kind::kRead:
        if (n == "+CREG") return Ok({"+CREG: " + plain->second + ",1"});
        if (n == "+WBCM") return Ok({"+WBCM: " + plain->second + ",4200,3300,100,5000,0"});
        return Ok({n + ": " + plain->second});
      case Kind::kSet:
        if (c.args.empty()) return Error(kNotAllowed);
        plain->second = c.args;
        return Ok();
      case Kind::kTest:
      case Kind::kAction:
        return Ok();
    }
  }
  return std::nullopt;
}

// --- calls ------------------------------------------------------------------------

void Modem::Dial(const std::string& dial_string) {
  std::string number = dial_string;
  // A trailing ';' is removed, so a voice dial finds the same number entry as a data dial.
  if (!number.empty() && number.back() == ';') number.pop_back();  // a voice call: dialled alike
  // Dials are counted even while silent, so a from_dial fault strikes on the n-th ATD.
  StartModemFaults(++dials_);
  if (silent_) return;  // the dial is not carried out
  events_.Emit({{"event", "dial"}, {"number", number}});
  const auto it = scenario_.numbers.find(number);
  // Numbers not in the scenario use other_numbers.
  const NumberScenario& n = it == scenario_.numbers.end() ? scenario_.other_numbers : it->second;
  state_ = State::kDialling;
  call_number_ = number;
  // The generation marks this dial; its pending result is dropped if the dial is aborted first.
  const uint64_t call = ++call_generation_;
  // "silence" leaves the modem dialling until a character or a DTR drop aborts it.
  if (n.result == "silence") return;
  if (n.result.rfind("CONNECT", 0) == 0) {  // "CONNECT" or "CONNECT <speed>"
    // Before CONNECT goes out, ConnectCall raises the call and its signals; afterwards, faults due
    // at 0 bytes strike and the station gets OnConnect.
    Queue({n.delay, [this, &n] { ConnectCall(n); }, FormatResult(n.result, 1), ModemFormat(),
           [this] {
             StrikeDueCallFaults();
             if (station_) station_->OnConnect(*this);
           },
           call});
    return;
  }
  // Numeric codes: 7 for BUSY, 8 for NO ANSWER, 3 for any other result.
  const int code = n.result == "BUSY" ? 7 : n.result == "NO ANSWER" ? 8 : 3;
  Queue({n.delay,
         [this, &n] {
           events_.Emit({{"event", "call"}, {"number", call_number_}, {"result", n.result}});
           state_ = State::kCommand;
           // Bumping the generation drops anything still queued for this dial.
           ++call_generation_;
         },
         FormatResult(n.result, code), ModemFormat(), nullptr, call});
}

void Modem::ConnectCall(const NumberScenario& n) {
  state_ = State::kOnline;
  call_dsr_ = n.dsr_on_connect;
  station_ = n.station ? n.station->NewStation() : nullptr;
  // calls_ counts the connects per number, and a call fault applies only to the connect whose
  // index it names.
  call_index_ = ++calls_[call_number_];
  call_faults_.clear();
  for (const CallFault& fault : n.faults) {
    if (fault.call == call_index_) call_faults_.push_back(fault);
  }
  // Sorted by byte count; stable_sort keeps the scripted order among faults with the same count.
  std::stable_sort(
      call_faults_.begin(), call_faults_.end(),
      [](const CallFault& a, const CallFault& b) { return a.after_bytes < b.after_bytes; });
  call_bytes_out_ = 0;
  pacer_.Start(n.line_rate);
  upstream_pacer_.Start(n.line_rate);
  events_.Emit({{"event", "call"}, {"number", call_number_}, {"result", n.result}});
  UpdateSignals();  // DCD and DSR rise before the CONNECT text goes out
}

void Modem::EndCall(const char* by, bool report_no_carrier) {
  // Without a dial or a call there is nothing to end.
  if (state_ != State::kDialling && state_ != State::kOnline && state_ != State::kOnlineCommand)
    return;
  // A dial aborted before connecting does not start the hold_lines period.
  const bool was_up = state_ != State::kDialling;
  ++call_generation_;
  state_ = State::kCommand;
  call_faults_.clear();
  pacer_.Drop();  // what the station sent and the line has not carried yet is lost
  if (station_) {
    // What the computer sent before the end still reaches the station: the modem
    // empties its buffer toward the remote end before the carrier goes. The station
    // can no longer answer (the call is down), nor end it again.
    const std::string rest = upstream_pacer_.TakeWaiting();
    if (!rest.empty()) station_->OnData(rest);
  }
  upstream_pacer_.Drop();
  if (station_) {
    // The station may be ending the call from inside one of its own callbacks:
    // release it once that callback has returned.
    std::shared_ptr<Station> ended(std::move(station_));
    ended->OnCallEnded();
    // The closure keeps the station alive until the loop runs it, after the current callback has
    // returned.
    loop_.After(milliseconds(0), [ended] {});
  }
  events_.Emit({{"event", "hangup"}, {"number", call_number_}, {"by", by}});
  // hold_lines keeps DCD and DSR up for that long after a connected call ends; a new hangup
  // restarts the timer.
  if (was_up && scenario_.hold_lines.count() > 0) {
    lines_held_ = true;
    loop_.Cancel(hold_timer_);
    hold_timer_ = loop_.After(scenario_.hold_lines, [this] {
      lines_held_ = false;
      hold_timer_ = 0;
      UpdateSignals();
    });
  }
  UpdateSignals();
  if (report_no_carrier) {
    // Call 0, so NO CARRIER is not dropped by the generation bump above.
    Queue({milliseconds(0), nullptr, FormatResult("NO CARRIER", 3), ModemFormat(), nullptr, 0});
  }
}

void Modem::SendCallBytes(std::string_view bytes) {
  const uint64_t call = call_generation_;
  while (!bytes.empty()) {
    size_t part = bytes.size();
    if (!call_faults_.empty()) {
      // Output is split at the next fault's threshold. Example: with a fault at 100 bytes, 80
      // already sent and 50 arriving, 20 go out, the fault strikes, then the rest follows if the
      // call survives.
      part = static_cast<size_t>(
          std::min<uint64_t>(part, call_faults_.front().after_bytes - call_bytes_out_));
    }
    Transmit(bytes.substr(0, part), ModemFormat());
    call_bytes_out_ += part;
    bytes.remove_prefix(part);
    StrikeDueCallFaults();
    if (call != call_generation_) return;  // the fault ended the call: the rest is lost
  }
}

void Modem::StrikeDueCallFaults() {
  // A dsr_off fault lowers DSR and moves to the next fault; any other kind disconnects the line
  // and stops.
  while (!call_faults_.empty() && call_faults_.front().after_bytes <= call_bytes_out_) {
    const CallFault fault = call_faults_.front();
    call_faults_.erase(call_faults_.begin());
    events_.Emit({{"event", "fault"},
                  {"fault", CallFaultName(fault.kind)},
                  {"number", call_number_},
                  {"call", call_index_},
                  {"after_bytes", fault.after_bytes}});
    if (fault.kind == CallFaultKind::kDsrOff) {
      call_dsr_ = false;
      UpdateSignals();
      continue;
    }
    // The computer going away ends the call (a DTR drop) and, with it, its faults.
    if (line_ != nullptr) line_->Disconnect();
    return;
  }
}

void Modem::StartModemFaults(int dial) {
  for (const ModemFault& fault : scenario_.faults) {
    // Each fault applies only at exactly its from_dial.
    if (fault.from_dial != dial) continue;
    nlohmann::ordered_json event = {
        {"event", "fault"}, {"fault", ModemFaultName(fault.kind)}, {"dial", dial}};
    switch (fault.kind) {
      case ModemFaultKind::kSilent:
        silent_ = true;
        break;
      case ModemFaultKind::kGarbage:
        garbage_ = true;
        break;
      case ModemFaultKind::kRate:
        // As if restarted with another stored profile.
        for (Settings* s : {&settings_, &profile_}) {
          s->ipr = fault.ipr;
          s->icf_format = fault.icf_format;
          s->icf_parity = fault.icf_parity;
        }
        event["ipr"] = fault.ipr;
        event["icf"] = {fault.icf_format, fault.icf_parity};
        break;
    }
    // Power-on comes before modem-sim's first line, which must be "listening on".
    if (dial > 0) events_.Emit(event);
  }
}

void Modem::SendToDriver(std::string_view bytes) {
  // Station bytes are accepted only in online state.
  if (state_ == State::kOnline) pacer_.Append(bytes);
}

void Modem::HangUp() {
  // The line drops once the station's bytes have gone out; a call that ended another
  // way meanwhile dropped them and this with them.
  pacer_.WhenSent([this] { EndCall("station", true); });
}

// --- output -----------------------------------------------------------------------

std::string Modem::FormatInfo(const std::vector<std::string>& lines) const {
  if (lines.empty()) return {};
  // In verbose mode the block opens with CRLF; lines are joined by CRLF and end with CRLF, so
  // {"a","b"} gives "\r\na\r\nb\r\n".
  std::string out = settings_.verbose ? "\r\n" : "";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out + "\r\n";
}

std::string Modem::FormatResult(const std::string& verbose_text, int numeric_code) const {
  // Q1 suppresses every result code; V0 sends the numeric code and CR, so OK becomes "0\r".
  if (settings_.quiet) return {};
  if (settings_.verbose) return "\r\n" + verbose_text + "\r\n";
  return std::to_string(numeric_code) + "\r";
}

std::string Modem::FormatFinal(const AtReply& reply) const {
  switch (reply.final) {
    case AtReply::Final::kOk:
      return FormatResult("OK", 0);
    case AtReply::Final::kError:
      // The CME or CMS number appears only when +CMEE is above 0 and the reply carries one; the
      // numeric form is 4 either way.
      if (settings_.cmee > 0 && reply.cme_error >= 0) {
        return FormatResult("+CME ERROR: " + std::to_string(reply.cme_error), 4);
      }
      if (settings_.cmee > 0 && reply.cms_error >= 0) {
        return FormatResult("+CMS ERROR: " + std::to_string(reply.cms_error), 4);
      }
      return FormatResult("ERROR", 4);
    case AtReply::Final::kPrompt:
      return "\r\n> ";
    case AtReply::Final::kNone:
      return {};
  }
  return {};
}

void Modem::Queue(Pending pending) {
  pending_.push_back(std::move(pending));
  // Sending starts only when nothing is queued and no timer runs; otherwise the chain picks this
  // entry up. Each entry's delay counts from when the one before it was sent.
  if (pending_.size() == 1 && pending_timer_ == 0) SendNextPending();
}

void Modem::SendNextPending() {
  if (pending_.empty()) return;
  pending_timer_ = loop_.After(pending_.front().delay, [this] {
    pending_timer_ = 0;
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    // Call-0 entries always go. An entry tied to a generation that has moved on is dropped
    // together with its before and after callbacks.
    if (p.call == 0 || p.call == call_generation_) {
      if (p.before) p.before();
      Transmit(p.bytes, p.format);
      if (p.after) p.after();
    }
    // The next entry is scheduled whether or not this one was dropped.
    SendNextPending();
  });
}

void Modem::Transmit(std::string_view bytes, const LineFormat& format) {
  // Without a line, an attached computer, or while silent, bytes are lost, not held.
  if (bytes.empty() || line_ == nullptr || !attached_ || silent_) return;
  std::string garbage;
  if (garbage_) {
    // The garbage fault swaps every byte for a random one and keeps the length.
    for (size_t i = 0; i < bytes.size(); ++i)
      garbage += static_cast<char>(garbage_random_() & 0xFF);
    bytes = garbage;
  }
  const std::string out = Garble(bytes, format, ComputerFormat(), Direction::kToComputer);
  // Held output stores bytes already garbled, ready for FlushHeld to send as they are.
  if (OutputHeld()) {
    held_output_ += out;
    return;
  }
  line_->SendToComputer(out);
}

bool Modem::OutputHeld() const {
  // The computer's own hardware flow control keeps its RTS on whenever it can take more.
  return settings_.ifc_dce_by_dte == 2 && !computer_control_.rts &&
         !computer_control_.hardware_flow;
}

void Modem::FlushHeld() {
  // A call's data waits in the pacer, not here, so that it keeps its pace once released;
  // in online command state it waits for O.
  pacer_.SetHeld(OutputHeld() || state_ == State::kOnlineCommand);
  if (held_output_.empty() || line_ == nullptr) return;
  if (!OutputHeld()) line_->SendToComputer(std::exchange(held_output_, std::string()));
}

void Modem::UpdateSignals() {
  // During a restart all three lines are off.
  const bool on = state_ != State::kRestarting;
  const bool call_up = state_ == State::kOnline || state_ == State::kOnlineCommand;
  ModemSignals s;
  s.cts = on && scenario_.cts;
  // Under &C0 DCD is always on; under &C1 it follows the call or the hold_lines period. DSR works
  // the same way with &S, and during a call it also needs call_dsr_.
  s.dcd = on && (settings_.dcd_mode == 0 || call_up || lines_held_);
  s.dsr = on && (settings_.dsr_mode == 0 || (call_up && call_dsr_) || lines_held_);
  // Only changes reach the line and the event stream.
  if (s == signals_) return;
  signals_ = s;
  if (line_ != nullptr) line_->SetSignals(s);
  events_.Emit({{"event", "lines"}, {"dsr", s.dsr}, {"dcd", s.dcd}, {"cts", s.cts}});
}

void Modem::Restart() {
  // The call ends without NO CARRIER, and the computer's bytes are ignored until "ready".
  EndCall("restart", false);
  state_ = State::kRestarting;
  command_line_.clear();
  in_command_ = false;
  events_.Emit({{"event", "restart"}});
  UpdateSignals();
  loop_.After(scenario_.restart, [this] {
    // After the restart the stored profile becomes the live settings, and the SMS state is reset.
    settings_ = profile_;
    sms_.Reset();
    state_ = State::kCommand;
    events_.Emit({{"event", "ready"}});
    UpdateSignals();
  });
}

}  // namespace modemsim
