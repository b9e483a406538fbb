#include "tools/modem-sim/history_station.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tools/modem-sim/scenario_values.h"

namespace modemsim {
namespace {

constexpr size_t kRequestSize = 5;  // "#USM" or "#USD", and the letter
constexpr int kHalf = 24;           // segments per letter range

// The segment a request asks for, when `tail` is one.
std::optional<int> RequestedSegment(std::string_view tail) {
  if (tail.size() != kRequestSize || tail.substr(0, 3) != "#US") return std::nullopt;
  const char letter = tail[4];
  if (letter < 'A' || letter >= 'A' + kHalf) return std::nullopt;
  if (tail[3] == 'M') return letter - 'A';
  if (tail[3] == 'D') return kHalf + (letter - 'A');
  return std::nullopt;
}

std::string Header(int segments, int segment) {
  char text[32];
  std::snprintf(text, sizeof text, segments == 48 ? "SEGMENT12=%05u" : "SEGMENT=%05u",
                static_cast<unsigned>(segment % kHalf));
  return text;
}

class HistoryPlan : public StationPlan {
 public:
  explicit HistoryPlan(HistoryScenario scenario)
      : scenario_(std::make_shared<const HistoryScenario>(std::move(scenario))),
        counts_(std::make_shared<HistoryRequestCounts>()) {}
  std::unique_ptr<Station> NewStation() override {
    return std::make_unique<HistoryStation>(scenario_, counts_);
  }

 private:
  std::shared_ptr<const HistoryScenario> scenario_;
  std::shared_ptr<HistoryRequestCounts> counts_;
};

}  // namespace

int HistoryRequestCounts::Next(const std::string& number, int segment) {
  std::vector<int>& counts = counts_[number];
  if (counts.size() <= static_cast<size_t>(segment)) counts.resize(segment + 1);
  return ++counts[segment];
}

HistoryStation::HistoryStation(std::shared_ptr<const HistoryScenario> scenario,
                               std::shared_ptr<HistoryRequestCounts> counts)
    : scenario_(std::move(scenario)), counts_(std::move(counts)) {}

void HistoryStation::OnConnect(StationLink& link) {
  link_ = &link;
}

void HistoryStation::OnData(std::string_view bytes) {
  if (link_ == nullptr) return;
  received_.append(bytes);
  for (char c : bytes) {
    tail_ += c;
    if (tail_.size() > kRequestSize) tail_.erase(0, tail_.size() - kRequestSize);
    if (const std::optional<int> segment = RequestedSegment(tail_)) {
      OnRequest(tail_, *segment);
      tail_.clear();
      if (link_ == nullptr) return;  // the call ended meanwhile
    }
  }
}

void HistoryStation::OnRequest(std::string_view request, int segment) {
  const bool kept = segment < scenario_->segments;
  const bool ignored = !kept || hanging_up_;
  HistoryFault fault;
  if (!ignored) {
    const int count = counts_->Next(link_->number(), segment);
    for (const HistoryFault& f : scenario_->faults) {
      if (f.segment == segment && f.request == count) fault = f;
    }
  }
  link_->events().Emit({{"event", "segment_request"},
                        {"number", link_->number()},
                        {"request", std::string(request)},
                        {"segment", segment},
                        {"fault", ignored ? "ignored" : FaultName(fault.kind)}});
  if (ignored) return;
  if (fault.kind == HistoryFaultKind::kDrop) hanging_up_ = true;
  if (scenario_->answer_delay.count() == 0) {
    Answer(segment, fault);
    return;
  }
  auto id = std::make_shared<EventLoop::TimerId>();
  *id = link_->loop().After(scenario_->answer_delay, [this, id, segment, fault] {
    answers_.erase(*id);
    Answer(segment, fault);
  });
  answers_.insert(*id);
}

void HistoryStation::Answer(int segment, const HistoryFault& fault) {
  const std::string_view body =
      std::string_view(scenario_->data).substr(segment * kSegmentBytes, kSegmentBytes);
  uint8_t check = 0;
  for (char c : body)
    check = static_cast<uint8_t>(check + static_cast<uint8_t>(c));
  if (fault.kind == HistoryFaultKind::kBadCheck) check = static_cast<uint8_t>(check + 1);

  std::string out;
  switch (fault.kind) {
    case HistoryFaultKind::kSilence:
      return;
    case HistoryFaultKind::kDrop:
      out = scenario_->prefix + Header(scenario_->segments, segment);
      out.append(body.substr(0, fault.after_bytes));
      break;
    case HistoryFaultKind::kNoHeader:
      out = scenario_->prefix;
      out.append(body);
      out += static_cast<char>(check);
      break;
    case HistoryFaultKind::kNone:
    case HistoryFaultKind::kBadCheck:
      out = scenario_->prefix + Header(scenario_->segments, segment);
      out.append(body);
      out += static_cast<char>(check);
      break;
  }
  answered_ = true;
  link_->SendToDriver(out);
  if (fault.kind != HistoryFaultKind::kDrop) return;
  // Answers still waiting for their delay never come: the line drops once this one
  // has gone out.
  for (EventLoop::TimerId id : answers_)
    link_->loop().Cancel(id);
  answers_.clear();
  link_->HangUp();
}

void HistoryStation::OnCallEnded() {
  if (link_ == nullptr) return;
  for (EventLoop::TimerId id : answers_)
    link_->loop().Cancel(id);
  answers_.clear();
  link_->events().Emit({{"event", "station"},
                        {"number", link_->number()},
                        {"received_hex", HexText(received_)},
                        {"answered", answered_}});
  link_ = nullptr;
}

std::shared_ptr<StationPlan> MakeHistoryPlan(const nlohmann::json& entry,
                                             const std::filesystem::path& folder) {
  for (const auto& [key, value] : entry.items()) {
    if (key != "type" && key != "history") {
      throw std::runtime_error("history station: unknown key \"" + key + "\"");
    }
  }
  if (!entry.contains("history")) {
    throw std::runtime_error("history station: the \"history\" object is required");
  }
  return std::make_shared<HistoryPlan>(ParseHistoryScenario(entry["history"], folder));
}

}  // namespace modemsim
