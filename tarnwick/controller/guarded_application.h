#pragma once
// The application object of the agent, with the default error handler of every event:
// an error that escapes an event handler is reported (see handler_errors.h) instead of
// ending the program. The form's own dispatch points catch their errors first; this is
// the net under everything else (the window's buttons, for one).

#include <QEvent>
#include <QObject>

#include "tarnwick/controller/handler_errors.h"

namespace tarnwick {

template <typename Application>
class GuardedApplication : public Application {
 public:
  using Application::Application;

  // Where reports go besides standard error; null for standard error only.
  void set_log(AgentLog* log) { log_ = log; }

  bool notify(QObject* receiver, QEvent* event) override {
    bool result = false;
    RunHandler(log_, [&] { result = Application::notify(receiver, event); });
    return result;
  }

 private:
  AgentLog* log_ = nullptr;
};

}  // namespace tarnwick
