// monitor-sim's script steps, and its reading of the blocks a satellite sends it, over
// hostile texts. The first byte chooses:
// - even: the rest is a script. It gives its steps or a clear refusal
//   (std::invalid_argument) naming the line, nothing else; every step written back in
//   the script's own words reads as the same step;
// - odd: the rest is a block sent under one of the driver's names (the next byte picks
//   it). Its description is JSON, or an error text for a block too short for its
//   record, never an exception, and it prints as one line.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "monitorlink/names.h"
#include "tools/monitor-sim/records.h"
#include "tools/monitor-sim/script.h"

namespace {

using monitorsim::Step;
using monitorsim::StepKind;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "monitor-sim: %s\n", what);
  std::abort();
}

std::string Milliseconds(const Step& step) {
  return step.milliseconds ? " " + std::to_string(*step.milliseconds) : "";
}

std::string Written(const Step& step) {
  const std::string at = "@" + std::to_string(step.wparam);
  switch (step.kind) {
    case StepKind::kCommand:
      return "command" + at + " " + step.text;
    case StepKind::kCommandBackground:
      return "commandbg" + at + " " + step.text;
    case StepKind::kSend:
      return "send" + at + " " + step.name + " " + step.text;
    case StepKind::kSendHex: {
      std::string line = "sendhex" + at + " " + step.name;
      char pair[4];
      for (const uint8_t b : step.bytes) {
        std::snprintf(pair, sizeof pair, " %02x", b);
        line += pair;
      }
      return line;
    }
    case StepKind::kSendFile:
      return "sendfile" + at + " " + step.name + " " + step.text;
    case StepKind::kExpect:
      return "expect " + step.name + Milliseconds(step);
    case StepKind::kRegistered:
      return "registered " + step.name + Milliseconds(step);
    case StepKind::kSleep:
      return "sleep" + Milliseconds(step);
    case StepKind::kExit:
      return "exit" + Milliseconds(step);
    case StepKind::kMessage:
      return "message" + at + " " + std::to_string(step.code) + " " + step.name;
    case StepKind::kJoin:
      return "join" + Milliseconds(step);
    case StepKind::kSignal:
      return std::string("signal ") + (step.code == SIGTERM  ? "TERM"
                                       : step.code == SIGINT ? "INT"
                                       : step.code == SIGHUP ? "HUP"
                                                             : "KILL");
    case StepKind::kGrantExit:
      return "grant-exit" + Milliseconds(step);
    case StepKind::kAnswerExit:
      return "answer-exit" + Milliseconds(step);
    case StepKind::kWaitFile:
      return "wait-file " + step.text + Milliseconds(step);
  }
  return "";
}

bool SameStep(const Step& a, const Step& b) {
  return a.kind == b.kind && a.wparam == b.wparam && a.name == b.name && a.text == b.text &&
         a.bytes == b.bytes && a.milliseconds == b.milliseconds && a.code == b.code;
}

// A line end closes a line before its step is read, so a name or text that ends with one
// cannot be written back as the last word of a line.
bool EndsWithLineEnd(const std::string& text) {
  return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

void CheckScript(std::string_view text) {
  std::vector<Step> steps;
  try {
    steps = monitorsim::ParseScript(text);
  } catch (const std::invalid_argument& e) {
    if (!std::string_view(e.what()).starts_with("line ")) Fail("a refusal without its line");
    return;
  }
  for (const Step& step : steps) {
    if (step.line < 1) Fail("a step without its line number");
    if (EndsWithLineEnd(step.name) || EndsWithLineEnd(step.text)) continue;
    const std::optional<Step> again = monitorsim::ParseStep(Written(step), step.line);
    if (!again || !SameStep(*again, step)) Fail("a step written back reads otherwise");
  }
}

void CheckBlock(std::string_view name, std::span<const uint8_t> data) {
  nlohmann::ordered_json fields;
  try {
    fields = monitorsim::DecodeBlock(name, data);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Fail("a block's description threw");
  }
  const std::string line =
      fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (line.find('\n') != std::string::npos) Fail("a description of more than one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    CheckScript(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else if (size >= 2) {
    const auto& names = monitorlink::kDriverNames;
    CheckBlock(names[data[1] % names.size()].name, std::span(data + 2, size - 2));
  }
  return 0;
}
