#include "tools/modem-sim/call_pacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/clock.h"

namespace modemsim {
namespace {

// A chunk's worth of wall time: short enough that a byte is never late by much,
// long enough that the loop is not woken for every byte at high rates.
constexpr std::chrono::nanoseconds kChunk = std::chrono::milliseconds(2);
constexpr double kBitsPerByte = 10;

}  // namespace

CallPacer::CallPacer(EventLoop& loop, Send send) : loop_(loop), send_(std::move(send)) {}

CallPacer::~CallPacer() {
  loop_.Cancel(timer_);
}

void CallPacer::Start(uint32_t bits_per_second) {
  Drop();
  bits_per_second_ = bits_per_second;
}

void CallPacer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (idle()) {
    waiting_.clear();
    offset_ = 0;
    Restart();  // the line was idle: the pace starts now, not when it last sent
  }
  waiting_.append(bytes);
  Arm();
}

void CallPacer::WhenSent(std::function<void()> done) {
  if (idle()) {
    done();
    return;
  }
  done_ = std::move(done);
}

void CallPacer::SetHeld(bool held) {
  if (held == held_) return;
  held_ = held;
  if (held_) {
    loop_.Cancel(timer_);
    timer_ = 0;
    return;
  }
  Restart();
  Arm();
}

std::string CallPacer::TakeWaiting() {
  std::string rest = waiting_.substr(offset_);
  Drop();
  return rest;
}

void CallPacer::Drop() {
  loop_.Cancel(timer_);
  timer_ = 0;
  waiting_.clear();
  offset_ = 0;
  done_ = nullptr;
}

void CallPacer::Restart() {
  started_ = Clock::now();
  sent_since_start_ = 0;
}

// Sets the timer for the next chunk: when the next byte is due, but not sooner than a
// chunk's time from now.
void CallPacer::Arm() {
  if (held_ || timer_ != 0 || idle()) return;
  if (bits_per_second_ == 0) {
    timer_ = loop_.After(std::chrono::milliseconds(0), [this] {
      timer_ = 0;
      Tick();
    });
    return;
  }
  const double scale = common::TimeScale();
  const double next_byte_ns =
      static_cast<double>(sent_since_start_ + 1) * kBitsPerByte * 1e9 * scale / bits_per_second_;
  const auto next_byte = started_ + std::chrono::nanoseconds(static_cast<int64_t>(next_byte_ns));
  const auto wait = std::max<std::chrono::nanoseconds>(next_byte - Clock::now(), kChunk);
  // The loop's timers take unscaled milliseconds and scale them.
  const auto unscaled_ms =
      static_cast<int64_t>(std::ceil(static_cast<double>(wait.count()) / scale / 1e6));
  timer_ = loop_.After(std::chrono::milliseconds(std::max<int64_t>(unscaled_ms, 1)), [this] {
    timer_ = 0;
    Tick();
  });
}

void CallPacer::Tick() {
  const double elapsed_ns = static_cast<double>((Clock::now() - started_).count());
  const double line_ns = elapsed_ns / common::TimeScale();
  const uint64_t due = bits_per_second_ == 0
                           ? UINT64_MAX
                           : static_cast<uint64_t>(line_ns * bits_per_second_ / kBitsPerByte / 1e9);
  const size_t count = static_cast<size_t>(std::min<uint64_t>(
      due > sent_since_start_ ? due - sent_since_start_ : 0, waiting_.size() - offset_));
  if (count > 0) {
    const std::string chunk = waiting_.substr(offset_, count);
    offset_ += count;
    sent_since_start_ += count;
    send_(chunk);
  }
  if (!idle()) {
    Arm();
    return;
  }
  waiting_.clear();
  offset_ = 0;
  if (done_) std::exchange(done_, nullptr)();
}

}  // namespace modemsim
