#pragma once
// CommandQueue: a first-in first-out queue of commands from exactly one producer
// thread (the UI thread) to exactly one consumer thread (the port thread). Posting
// never blocks. The consumer waits on the semaphore, which then gives up one count,
// and dispatches one command per count; the command's reply window, if it has one,
// then gets the reply message with the text and the result.
//
// The text of a command stays the producer's: the queue never copies or frees it, and
// it comes back as wParam of the reply, where the producer frees it if it must.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "dialvane/sync/semaphore.h"
#include "dialvane/sync/ui_thread.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane {

// A command text its producer owns: a heap copy with its terminating zero, posted and
// handed back by the reply, where the producer gives it to FreeCommandText.
char* NewCommandText(std::string_view text);
void FreeCommandText(const char* text);

class CommandQueue {
 public:
  // Runs one command on the consumer thread and answers its result.
  using Handler = std::function<std::uint16_t(const char* text, MessageWindow* reply_window,
                                              std::uint8_t source, std::uint16_t tag)>;

  // `source` is handed to every handler call: 1 for the operator interface.
  explicit CommandQueue(std::uint8_t source);
  // Frees the nodes still queued, not their texts. No thread may use the queue then.
  ~CommandQueue();

  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Producer side. `reply_window` may be null for a command that wants no reply;
  // `tag` names the control or command that posted it.
  void Post(const char* text, MessageWindow* reply_window, std::uint32_t reply_message,
            std::uint16_t tag);

  // Consumer side. One count per filled command.
  WaitHandle SemaphoreHandle() const { return semaphore_.Handle(); }
  std::uint8_t Source() const { return source_; }
  // Takes the oldest command, runs `handler` on it and sends the reply: ProcessMessage
  // to the reply window with wParam = the text and lParam = the result in the low word
  // and the tag in the high word. Call it once after each wait that reported the
  // semaphore. False, with nothing done, if no command was queued.
  bool Dispatch(const Handler& handler);

 private:
  struct PostedCommand {
    const char* Text = nullptr;
    MessageWindow* ReplyWindow = nullptr;
    std::uint32_t ReplyMessage = 0;
    std::uint16_t Tag = 0;
    // Set once, by the producer, when it fills this node: a node is filled exactly when
    // it has a successor. The release store publishes the fields to the consumer.
    std::atomic<PostedCommand*> Next{nullptr};
  };

  PostedCommand* head_;  // the oldest node; the consumer's alone
  PostedCommand* tail_;  // the empty node at the end; the producer's alone
  CSemaphore semaphore_;
  const std::uint8_t source_;
};

}  // namespace dialvane
