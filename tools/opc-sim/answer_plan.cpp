/*
 * Holds what opc-sim gives the next POST, behind one mutex because options and control commands
 * change it while answers are taken. Next takes the current code and delay and pops one queued
 * body, if any. AnnouncementBody builds a kind-100 message through the uplink codec, and
 * CheckResultCode limits codes to three digits.
 */
#include "tools/opc-sim/answer_plan.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/uplink/message_codec.h"

namespace opcsim {

namespace {
constexpr int32_t kAnnouncementKind = 100;
}  // namespace

void AnswerPlan::SetCode(int code) {
  std::lock_guard lock(mutex_);
  code_ = code;
}

void AnswerPlan::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void AnswerPlan::QueueBody(std::string body) {
  std::lock_guard lock(mutex_);
  bodies_.push_back(std::move(body));
}

Answer AnswerPlan::Next() {
  std::lock_guard lock(mutex_);
  // Code and delay stay in place for later answers; only a body is used up, and the body stays
  // empty when none is queued.
  Answer answer{code_, delay_, {}};
  if (!bodies_.empty()) {
    answer.body = std::move(bodies_.front());
    bodies_.pop_front();
  }
  return answer;
}

std::string AnnouncementBody(std::string_view address) {
  const std::vector<uint8_t> message =
      tarnwick::BuildMessage(kAnnouncementKind, common::Utf8ToCp1251(address), {});
  return tarnwick::EncodeMessage(message);
}

int CheckResultCode(long code) {
  // Clients read the status as exactly three digits.
  if (code < 100 || code > 999) {
    throw std::invalid_argument("a result code has three digits (100 to 999), not " +
                                std::to_string(code));
  }
  return static_cast<int>(code);
}

}  // namespace opcsim
