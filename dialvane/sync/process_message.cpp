#include "dialvane/sync/process_message.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/fatal.h"

namespace dialvane {
namespace {

constexpr const char* kTimeOut = "Time Out occur when ProcessMessage()";
constexpr const char* kFailure = "ProcessMessage() failure ( Not Time Out )";

// Where the UI thread leaves the procedure's answer for the waiting sender.
struct Reply {
  enum class State { kWaiting, kAnswered, kDropped };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::kWaiting;
  std::intptr_t result = 0;

  void Settle(State final_state, std::intptr_t value) {
    {
      std::lock_guard lock(mutex);
      if (state != State::kWaiting) return;
      state = final_state;
      result = value;
    }
    changed.notify_all();
  }
};

// The message in transit. If the UI thread destroys it without delivering it (it was
// shutting down, or its queue was cleared), the sender is told at once instead of
// waiting out the time-out; a window whose thread is gone fails the same way.
class PendingMessage {
 public:
  PendingMessage(MessageWindow& window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam, std::shared_ptr<Reply> reply)
      : window_(window),
        message_(message),
        wParam_(wParam),
        lParam_(lParam),
        reply_(std::move(reply)) {}
  ~PendingMessage() { reply_->Settle(Reply::State::kDropped, 0); }

  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;

  void Deliver() {
    reply_->Settle(Reply::State::kAnswered, window_.Procedure(message_, wParam_, lParam_));
  }

 private:
  MessageWindow& window_;
  const std::uint32_t message_;
  const std::uintptr_t wParam_;
  const std::intptr_t lParam_;
  const std::shared_ptr<Reply> reply_;
};

}  // namespace

std::intptr_t ProcessMessage(MessageWindow& window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  UiThread& owner = window.Owner();
  if (owner.IsCurrent()) return window.Procedure(message, wParam, lParam);

  const auto deadline = common::DeadlineAfter(std::chrono::milliseconds(kProcessMessageTimeoutMs));
  auto reply = std::make_shared<Reply>();
  auto pending = std::make_shared<PendingMessage>(window, message, wParam, lParam, reply);
  if (!owner.Post([pending] { pending->Deliver(); })) common::Fatal(kFailure);
  pending.reset();  // from here on only the UI thread's copy keeps the message alive

  std::unique_lock lock(reply->mutex);
  if (!reply->changed.wait_until(lock, deadline,
                                 [&] { return reply->state != Reply::State::kWaiting; })) {
    common::Fatal(kTimeOut);
  }
  if (reply->state != Reply::State::kAnswered) common::Fatal(kFailure);
  return reply->result;
}

void WriteCharacter(MessageWindow& window, char character) {
  ProcessMessage(window, kWmChar, static_cast<unsigned char>(character), 0);
}

void WriteText(MessageWindow& window, const char* text) {
  for (; *text != '\0'; ++text)
    WriteCharacter(window, *text);
}

}  // namespace dialvane
