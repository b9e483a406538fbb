#pragma once
// QtUiThread: the UI thread of the windows, the thread that runs Qt's event loop.
// Posted tasks travel as events to an object of that thread, so they run in posting
// order between the window system's own events.

#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

#include "dialvane/sync/ui_thread.h"

namespace dialvane::ui {

class QtUiThread final : public UiThread {
 public:
  // The constructing thread must be the one that runs the application's event loop.
  QtUiThread();
  // Drops the tasks still queued.
  ~QtUiThread() override;

  QtUiThread(const QtUiThread&) = delete;
  QtUiThread& operator=(const QtUiThread&) = delete;

  bool Post(std::function<void()> task) override;
  bool IsCurrent() const override;

  // Refuses every later Post and drops the tasks still queued (their senders learn
  // that their messages will never be handled).
  void Close();

 private:
  class Receiver;

  std::unique_ptr<Receiver> receiver_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace dialvane::ui
