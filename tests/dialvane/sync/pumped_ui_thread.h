#pragma once
// A QueueUiThread pumped by a thread of its own, playing the UI thread in tests.

#include <future>
#include <optional>
#include <thread>

#include "dialvane/sync/queue_ui_thread.h"

namespace dialvane::testing {

class PumpedUiThread {
 public:
  PumpedUiThread() {
    std::promise<void> created;
    std::future<void> ready = created.get_future();
    thread_ = std::thread([this, &created] {
      queue_.emplace();  // built here so that this thread owns it
      created.set_value();
      queue_->RunUntilQuit();
    });
    ready.wait();
  }
  ~PumpedUiThread() {
    queue_->Quit();
    thread_.join();
  }

  QueueUiThread& queue() { return *queue_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::optional<QueueUiThread> queue_;
  std::thread thread_;
};

}  // namespace dialvane::testing
