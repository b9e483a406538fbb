/*
 * Lets any thread change a console while only the UI thread touches the view: off the UI thread a
 * change joins a locked queue, with at most one Deliver posted at a time, and Deliver swaps the
 * queue out and applies it. On the UI thread, and before the column question is answered, the
 * queue is drained first so earlier changes land before later ones.
 */
#include "dialvane/ui/console_inbox.h"

#include <chrono>
#include <utility>

#include "common/clock.h"
#include "common/fatal.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane::ui {
namespace {

constexpr const char* kTimeOut = "Time Out occur when ProcessMessage()";
constexpr const char* kFailure = "ProcessMessage() failure ( Not Time Out )";

}  // namespace

ConsoleInbox::ConsoleInbox(ConsoleView& console, Console console_id, Screen* mirror)
    : console_(console), console_id_(console_id), mirror_(mirror) {}

template <typename Queue>
void ConsoleInbox::Enqueue(std::size_t bytes, Queue queue) {
  std::unique_lock lock(mutex_);
  // At the limit the writer waits, up to kProcessMessageTimeoutMs, for Deliver to empty the queue;
  // a time-out ends the program.
  if (waiting_bytes_ >= kWaitingLimit) {
    const auto deadline =
        common::DeadlineAfter(std::chrono::milliseconds(kProcessMessageTimeoutMs));
    if (!room_.wait_until(lock, deadline, [this] { return waiting_bytes_ < kWaitingLimit; }))
      common::Fatal(kTimeOut);
  }
  queue();
  waiting_bytes_ += bytes;
  // A Deliver already posted will take this change too.
  if (delivery_posted_) return;
  delivery_posted_ = true;
  if (!Owner().Post([this] { Deliver(); })) common::Fatal(kFailure);
}

void ConsoleInbox::Write(char character) {
  if (Owner().IsCurrent()) {
    // What other threads queued is applied first, so this byte lands after them.
    Deliver();
    console_.Append(character);
    if (mirror_ != nullptr) mirror_->WriteCharacter(console_id_, character);
    return;
  }
  Enqueue(1, [&] {
    // Consecutive bytes join one text change; a column or clear change between them starts a new
    // one, and the mirror is written under the same lock, in queue order.
    if (waiting_.empty() || waiting_.back().kind != Change::Kind::kText)
      waiting_.push_back({Change::Kind::kText, 0, {}});
    waiting_.back().text += character;
    if (mirror_ != nullptr) mirror_->WriteCharacter(console_id_, character);
  });
}

void ConsoleInbox::SetColumn(std::uint32_t column) {
  if (Owner().IsCurrent()) {
    Deliver();
    console_.SetColumn(column);
    if (mirror_ != nullptr) mirror_->SetColumn(console_id_, column);
    return;
  }
  Enqueue(1, [&] {
    waiting_.push_back({Change::Kind::kColumn, column, {}});
    if (mirror_ != nullptr) mirror_->SetColumn(console_id_, column);
  });
}

void ConsoleInbox::ClearToEndOfLine() {
  if (Owner().IsCurrent()) {
    Deliver();
    console_.ClearToEndOfLine();
    if (mirror_ != nullptr) mirror_->ClearToEndOfLine(console_id_);
    return;
  }
  Enqueue(1, [&] {
    waiting_.push_back({Change::Kind::kClear, 0, {}});
    if (mirror_ != nullptr) mirror_->ClearToEndOfLine(console_id_);
  });
}

std::uint32_t ConsoleInbox::Column() {
  // The window's answer, once everything written before has been applied.
  return static_cast<std::uint32_t>(ProcessMessage(*this, kUmGetColumn, 0, 0));
}

std::intptr_t ConsoleInbox::Procedure(std::uint32_t message, std::uintptr_t, std::intptr_t) {
  Deliver();
  if (message == kUmGetColumn) return static_cast<std::intptr_t>(console_.Column());
  return 0;
}

void ConsoleInbox::Deliver() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    // The flag is cleared before the changes are applied, so a write made meanwhile posts a fresh
    // Deliver rather than being left waiting.
    changes.swap(waiting_);
    waiting_bytes_ = 0;
    delivery_posted_ = false;
  }
  room_.notify_all();
  for (const Change& change : changes) {
    switch (change.kind) {
      case Change::Kind::kText:
        console_.WriteText(change.text);
        break;
      case Change::Kind::kColumn:
        console_.SetColumn(change.column);
        break;
      case Change::Kind::kClear:
        console_.ClearToEndOfLine();
        break;
    }
  }
}

}  // namespace dialvane::ui
