#include "tools/modem-sim/classic_loader_station.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/modem-sim/scenario_values.h"

namespace modemsim {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kRequest = "#US~";
constexpr char kAsk = 'U';
constexpr char kWrongAsk = 'X';
constexpr char kFiller = 0x05;
constexpr int kFrameBytes = 256;
// The driver answers every request at once; a second without its bytes means it has
// given up waiting and begins to resynchronise, with filler series.
constexpr milliseconds kQuietBeforeSeries{1000};
// Noise: a burst this often, so that the line is never quiet for long.
constexpr milliseconds kNoisePeriod{100};
constexpr int kNoiseBurst = 8;

}  // namespace

ClassicLoaderStation::ClassicLoaderStation(LoaderPlanState plan) : plan_(std::move(plan)) {}

void ClassicLoaderStation::OnConnect(StationLink& link) {
  link_ = &link;
  ArmQuiet();
}

void ClassicLoaderStation::OnData(std::string_view bytes) {
  if (link_ == nullptr) return;
  received_.append(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::kNewType) {
      new_type_->OnData(bytes.substr(i));
      break;
    }
    OnByte(bytes[i]);
    quiet_ = false;
    if (link_ == nullptr) return;
  }
  ArmQuiet();
}

void ClassicLoaderStation::ArmQuiet() {
  link_->loop().Cancel(quiet_timer_);
  quiet_timer_ = link_->loop().After(kQuietBeforeSeries, [this] {
    quiet_timer_ = 0;
    quiet_ = true;
  });
}

void ClassicLoaderStation::OnByte(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (c == kFiller && quiet_ && state_ != State::kAwaitRequest && state_ != State::kDone &&
      state_ != State::kNoise && state_ != State::kDropped) {
    if (const auto fault = plan_.scenario->Announcement(attempt_, AnnounceMoment::kSmallSeries)) {
      SwitchToNewType(*fault, "small_series", true);
      return;
    }
  }
  switch (state_) {
    case State::kAwaitRequest:
      tail_ += c;
      if (tail_.size() > kRequest.size()) tail_.erase(0, tail_.size() - kRequest.size());
      if (tail_ == kRequest) {
        tail_.clear();
        StartAttempt();
      }
      return;
    case State::kAwaitCount:
      EmitLoaderEvent(*link_, "count", {{"attempt", attempt_}, {"value", byte}});
      if (byte < 1 || byte > kMostBlocks) {
        StartAttempt();
        return;
      }
      count_ = byte;
      RequestFrame(1);
      return;
    case State::kFrame:
      TakeFrameByte(c);
      return;
    case State::kAwaitSum:
      TakeSum(byte);
      return;
    case State::kFailed:
      StartAttempt();
      return;
    case State::kDone:
    case State::kNoise:
    case State::kDropped:
    case State::kNewType:
      return;
  }
}

void ClassicLoaderStation::StartAttempt() {
  attempt_ = plan_.counts->NextAttempt(link_->number());
  count_ = 0;
  sum_ = 0;
  std::fill(image_.begin(), image_.end(), 0xFF);
  if (const auto fault = plan_.scenario->Announcement(attempt_, AnnounceMoment::kPrefix)) {
    SwitchToNewType(*fault, "prefix", false);
    return;
  }
  const auto fault = plan_.scenario->Find(LoaderFaultKind::kSilentPrefix, attempt_);
  EmitLoaderEvent(*link_, "prefix",
                  {{"attempt", attempt_}, {"fault", fault ? "silent_prefix" : "none"}});
  state_ = State::kAwaitCount;
  if (!fault) Send(kAsk);
}

void ClassicLoaderStation::RequestFrame(int frame) {
  frame_ = frame;
  frame_fill_ = 0;
  lose_left_ = 0;
  drop_after_ = -1;
  state_ = State::kFrame;
  const std::optional<LoaderFault> fault = plan_.scenario->FrameFault(attempt_, frame);
  EmitLoaderEvent(*link_, "frame",
                  {{"attempt", attempt_},
                   {"frame", frame},
                   {"fault", fault ? LoaderFaultName(fault->kind) : "none"}});
  if (!fault) {
    Send(kAsk);
    return;
  }
  switch (fault->kind) {
    case LoaderFaultKind::kWrongRequest:
      Send(kWrongAsk);
      state_ = State::kFailed;
      return;
    case LoaderFaultKind::kSilent:
      return;
    case LoaderFaultKind::kNoise:
      Send(kAsk);
      state_ = State::kNoise;
      MakeNoise();
      return;
    case LoaderFaultKind::kDrop:
      Send(kAsk);
      drop_after_ = fault->after_bytes;
      if (drop_after_ == 0) DropLine();
      return;
    default:  // kLoseBytes, the only other frame fault
      lose_left_ = fault->bytes;
      Send(kAsk);
      return;
  }
}

void ClassicLoaderStation::TakeFrameByte(char c) {
  if (lose_left_ > 0) {
    --lose_left_;
    return;
  }
  const auto byte = static_cast<uint8_t>(c);
  image_[0x10000 - frame_ * kFrameBytes + frame_fill_] = byte;
  sum_ = static_cast<uint8_t>(sum_ + byte);
  if (++frame_fill_ == drop_after_) {
    DropLine();
    return;
  }
  if (frame_fill_ < kFrameBytes) return;
  if (frame_ < count_) {
    RequestFrame(frame_ + 1);
    return;
  }
  EmitLoaderEvent(*link_, "suffix", {{"attempt", attempt_}, {"sum", sum_}});
  state_ = State::kAwaitSum;
  Send(static_cast<char>(sum_));
}

void ClassicLoaderStation::TakeSum(uint8_t sum) {
  const bool good = sum == sum_;
  EmitLoaderEvent(*link_, "sum",
                  {{"attempt", attempt_}, {"value", sum}, {"result", good ? "ok" : "bad"}});
  if (!good) {
    StartAttempt();
    return;
  }
  state_ = State::kDone;
  SaveReceivedProgram(*link_, *plan_.scenario, image_);
}

void ClassicLoaderStation::SwitchToNewType(const LoaderFault& fault, const char* cause,
                                           bool after_filler) {
  state_ = State::kNewType;
  new_type_ = std::make_unique<NewLoaderStation>(plan_, fault.version);
  answered_ = true;
  new_type_->TakeOver(*link_, cause, after_filler);
}

void ClassicLoaderStation::Send(char c) {
  answered_ = true;
  link_->SendToDriver(std::string_view(&c, 1));
}

void ClassicLoaderStation::MakeNoise() {
  // Never "U": noise that asked for a frame would make the driver go on sending.
  std::string burst;
  while (burst.size() < kNoiseBurst) {
    const char c = static_cast<char>(noise_random_() & 0xFF);
    if (c != kAsk) burst += c;
  }
  link_->SendToDriver(burst);
  noise_timer_ = link_->loop().After(kNoisePeriod, [this] {
    noise_timer_ = 0;
    MakeNoise();
  });
}

void ClassicLoaderStation::DropLine() {
  state_ = State::kDropped;
  link_->HangUp();
}

void ClassicLoaderStation::OnCallEnded() {
  if (link_ == nullptr) return;
  link_->loop().Cancel(quiet_timer_);
  link_->loop().Cancel(noise_timer_);
  quiet_timer_ = noise_timer_ = 0;
  if (new_type_) new_type_->Release();
  link_->events().Emit({{"event", "station"},
                        {"number", link_->number()},
                        {"received_hex", HexText(received_)},
                        {"answered", answered_}});
  link_ = nullptr;
}

}  // namespace modemsim
