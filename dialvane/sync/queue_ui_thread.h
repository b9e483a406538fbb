#pragma once
// QueueUiThread: a UI thread without a windowing system. Posted tasks wait in a queue
// until the owning thread pumps it. Headless mode pumps it as its message loop; tests
// pump it to play the UI thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "dialvane/sync/ui_thread.h"

namespace dialvane {

class QueueUiThread final : public UiThread {
 public:
  // The constructing thread owns the queue, as a window belongs to the thread that
  // creates it; only that thread may pump it.
  QueueUiThread();
  // Drops the tasks still queued.
  ~QueueUiThread() override;

  QueueUiThread(const QueueUiThread&) = delete;
  QueueUiThread& operator=(const QueueUiThread&) = delete;

  bool Post(std::function<void()> task) override;
  bool IsCurrent() const override;

  // Runs the tasks queued when it was called, in order, without waiting for more;
  // answers how many ran.
  std::size_t RunPending();
  // Runs tasks as they arrive until Quit() is called, then returns after the task in
  // hand. Tasks still queued stay for the next pump. A Quit() that came before the
  // call makes it return at once.
  void RunUntilQuit();
  // Ends RunUntilQuit; callable from any thread, including from a task.
  void Quit();
  // Refuses every later Post and drops the tasks still queued.
  void Close();

 private:
  std::function<void()> TakeTask();

  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool quit_requested_ = false;
  bool closed_ = false;
};

}  // namespace dialvane
