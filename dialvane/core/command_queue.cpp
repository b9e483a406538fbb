#include "dialvane/core/command_queue.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/fatal.h"
#include "dialvane/sync/process_message.h"

namespace dialvane {

char* NewCommandText(std::string_view text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void FreeCommandText(const char* text) {
  delete[] text;
}
namespace {

constexpr const char* kCreateFailure = "CommandQueue() failure";
constexpr const char* kNodeFailure = "CommandQueue::Post() failure #1";
constexpr const char* kReleaseFailure = "CommandQueue::Post() failure #2";

}  // namespace

CommandQueue::CommandQueue(std::uint8_t source)
    : head_(new (std::nothrow) PostedCommand),
      tail_(head_),
      semaphore_(kCreateFailure),
      source_(source) {
  if (head_ == nullptr) common::Fatal(kCreateFailure);
}

CommandQueue::~CommandQueue() {
  while (head_ != nullptr) {
    PostedCommand* const next = head_->Next.load(std::memory_order_acquire);
    delete head_;
    head_ = next;
  }
}

void CommandQueue::Post(const char* text, MessageWindow* reply_window, std::uint32_t reply_message,
                        std::uint16_t tag) {
  PostedCommand* const end = new (std::nothrow) PostedCommand;
  if (end == nullptr) common::Fatal(kNodeFailure);
  PostedCommand* const filled = tail_;
  filled->Text = text;
  filled->ReplyWindow = reply_window;
  filled->ReplyMessage = reply_message;
  filled->Tag = tag;
  filled->Next.store(end, std::memory_order_release);
  tail_ = end;
  semaphore_.Release(kReleaseFailure);
}

bool CommandQueue::Dispatch(const Handler& handler) {
  PostedCommand* const next = head_->Next.load(std::memory_order_acquire);
  if (next == nullptr) return false;
  // Off the queue before the handler runs, so that a handler that throws cannot leave
  // the command to be run a second time by a later count.
  const std::unique_ptr<PostedCommand> command(head_);
  head_ = next;

  const std::uint16_t result = handler(command->Text, command->ReplyWindow, source_, command->Tag);
  if (command->ReplyWindow != nullptr) {
    const std::uint32_t result_and_tag =
        static_cast<std::uint32_t>(result) | static_cast<std::uint32_t>(command->Tag) << 16;
    ProcessMessage(*command->ReplyWindow, command->ReplyMessage,
                   reinterpret_cast<std::uintptr_t>(command->Text),
                   static_cast<std::intptr_t>(result_and_tag));
  }
  return true;
}

}  // namespace dialvane
