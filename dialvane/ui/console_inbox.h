#pragma once
// ConsoleInbox: how the worker threads write to a console window. Their writes (bytes,
// a new column, clearing to the end of the line) join one queue per console in the
// order they are made, so the bytes of one thread keep their order and the bytes of
// several threads interleave byte by byte as they came. The UI thread takes what waits
// in one go and applies it in that order; a write returns once it is queued, so a
// worker never waits for the window to be drawn. A worker does wait when 64 KiB are
// still waiting (a UI thread that takes none for 100 minutes stops the program, as a
// hung window does), and a question, the column, is answered by the UI thread after
// everything queued before it has been applied.
//
// A synchronous message per byte would cost a thread wake-up each way, tens of
// microseconds on a loaded machine, several times the gap between two bytes of a
// 115200 bit/s line.

#include <cstdint>
#include <mutex>
#include <condition_variable>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/serial/screen.h"
#include "dialvane/sync/ui_thread.h"
#include "dialvane/ui/console_view.h"

namespace dialvane::ui {

class ConsoleInbox final : public MessageWindow {
 public:
  static constexpr std::size_t kWaitingLimit = 64 * 1024;

  // `mirror`, when given, takes every write of `console` too, in the queue's order.
  ConsoleInbox(ConsoleView& console, Console console_id, Screen* mirror = nullptr);

  // Any thread; from the UI thread itself they apply at once.
  void Write(char character);
  void SetColumn(std::uint32_t column);
  void ClearToEndOfLine();
  std::uint32_t Column();

  // UI thread: applies what waits.
  void Deliver();

  std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  UiThread& Owner() const override { return console_.Owner(); }
  std::uint32_t Handle() const override { return console_.Handle(); }

 private:
  struct Change {
    enum class Kind { kText, kColumn, kClear } kind;
    std::uint32_t column = 0;
    std::string text;
  };

  // Queues under the lock, then has the UI thread take it.
  template <typename Queue>
  void Enqueue(std::size_t bytes, Queue queue);

  ConsoleView& console_;
  const Console console_id_;
  Screen* const mirror_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<Change> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool delivery_posted_ = false;
};

}  // namespace dialvane::ui
