/*
 * Keeps posted tasks in a mutex-guarded deque that the owning thread drains, waking RunUntilQuit
 * through the condition variable on Post and Quit; tasks run outside the lock, so a task may Post,
 * Quit or Close.
 */
#include "dialvane/sync/queue_ui_thread.h"

#include <utility>

namespace dialvane {

QueueUiThread::QueueUiThread() : owner_(std::this_thread::get_id()) {}

QueueUiThread::~QueueUiThread() {
  Close();
}

bool QueueUiThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
  return true;
}

bool QueueUiThread::IsCurrent() const {
  return std::this_thread::get_id() == owner_;
}

// Caller holds mutex_ and has checked that tasks_ is non-empty.
std::function<void()> QueueUiThread::TakeTask() {
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

// The count is taken once, so tasks posted by running tasks wait for the next call: with 3 queued,
// if the first posts a fourth, 3 run.
std::size_t QueueUiThread::RunPending() {
  std::size_t remaining;
  {
    std::lock_guard lock(mutex_);
    remaining = tasks_.size();
  }
  std::size_t ran = 0;
  for (; ran < remaining; ++ran) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) break;  // closed meanwhile
      task = TakeTask();
    }
    task();
  }
  return ran;
}

void QueueUiThread::RunUntilQuit() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return quit_requested_ || !tasks_.empty(); });
      if (quit_requested_) {
        // Cleared so the next RunUntilQuit pumps instead of returning at once.
        quit_requested_ = false;
        return;
      }
      task = TakeTask();
    }
    task();
  }
}

void QueueUiThread::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_requested_ = true;
  }
  changed_.notify_all();
}

void QueueUiThread::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a dropped task's destructor tells its sender, and
  // the sender may post again (and be refused) at once.
}

}  // namespace dialvane
