#include "tools/modem-sim/reply_station.h"

#include <stdexcept>

#include "common/cp1251.h"
#include "tools/modem-sim/scenario_values.h"

namespace modemsim {

ReplyStation::ReplyStation(const nlohmann::json& entry) {
  const int sources =
      entry.contains("answer") + entry.contains("answer_hex") + entry.contains("answer_fill");
  if (sources > 1) {
    throw std::runtime_error("reply station: give only one of answer, answer_hex, answer_fill");
  }
  if (entry.contains("answer")) {
    answer_ = common::Utf8ToCp1251(StringValue(entry, "answer"));
  } else if (entry.contains("answer_hex")) {
    answer_ = HexValue(entry, "answer_hex");
  } else if (entry.contains("answer_fill")) {
    const int64_t count = IntValue(entry, "answer_fill", 0, 1 << 24);
    answer_.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < answer_.size(); ++i) {
      answer_[i] = static_cast<char>('A' + i % 26);
    }
  }
  const std::string trigger = entry.contains("trigger") ? StringValue(entry, "trigger") : "data";
  if (trigger != "data" && trigger != "connect") {
    throw std::runtime_error("reply station: trigger must be \"data\" or \"connect\"");
  }
  on_connect_ = trigger == "connect";
  gap_ = MillisecondsValue(entry, "gap_ms", gap_);
  answer_delay_ = MillisecondsValue(entry, "answer_delay_ms", answer_delay_);
  hang_up_delay_ = MillisecondsValue(entry, "hang_up_delay_ms", hang_up_delay_);
  const std::string then = entry.contains("then") ? StringValue(entry, "then") : "hang_up";
  if (then != "hang_up" && then != "keep") {
    throw std::runtime_error("reply station: then must be \"hang_up\" or \"keep\"");
  }
  hang_up_ = then == "hang_up";
}

void ReplyStation::OnConnect(StationLink& link) {
  link_ = &link;
  if (on_connect_) timer_ = link.loop().After(answer_delay_, [this] { Answer(); });
}

void ReplyStation::OnData(std::string_view bytes) {
  if (link_ == nullptr) return;
  received_.append(bytes);
  if (on_connect_ || answered_) return;
  link_->loop().Cancel(timer_);
  timer_ = link_->loop().After(gap_ + answer_delay_, [this] { Answer(); });
}

void ReplyStation::Answer() {
  timer_ = 0;
  answered_ = true;
  link_->SendToDriver(answer_);
  if (hang_up_) {
    timer_ = link_->loop().After(hang_up_delay_, [this] {
      timer_ = 0;
      link_->HangUp();
    });
  }
}

void ReplyStation::OnCallEnded() {
  if (link_ == nullptr) return;
  if (timer_ != 0) link_->loop().Cancel(timer_);
  timer_ = 0;
  link_->events().Emit({{"event", "station"},
                        {"number", link_->number()},
                        {"received_hex", HexText(received_)},
                        {"answered", answered_}});
  link_ = nullptr;
}

}  // namespace modemsim
