#include "dialvane/ui/qt_ui_thread.h"

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace dialvane::ui {
namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A task in Qt's queue. An event Qt deletes without delivering it destroys its task
// unrun, which tells a waiting sender at once.
class TaskEvent final : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(kTaskEvent), task_(std::move(task)) {}
  void Run() { std::exchange(task_, nullptr)(); }

 private:
  std::function<void()> task_;
};

}  // namespace

class QtUiThread::Receiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != kTaskEvent) return QObject::event(event);
    static_cast<TaskEvent*>(event)->Run();
    return true;
  }
};

QtUiThread::QtUiThread() : receiver_(std::make_unique<Receiver>()) {}

QtUiThread::~QtUiThread() {
  Close();
}

bool QtUiThread::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  QCoreApplication::postEvent(receiver_.get(), new TaskEvent(std::move(task)));
  return true;
}

bool QtUiThread::IsCurrent() const {
  return QThread::currentThread() == receiver_->thread();
}

void QtUiThread::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  QCoreApplication::removePostedEvents(receiver_.get(), kTaskEvent);
}

}  // namespace dialvane::ui
