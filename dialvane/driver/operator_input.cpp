#include "dialvane/driver/operator_input.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <thread>

#include "common/cp1251.h"
#include "common/fatal.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane {
namespace {

sigset_t ExitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void BlockExitSignals() {
  const sigset_t signals = ExitSignals();
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) common::Fatal("Signal masking failure");
  // The link writes to sockets whose peer may be gone; that is an answer, not a reason to end.
  signal(SIGPIPE, SIG_IGN);
}

void WatchExitSignals(HeadlessMainWindow& window) {
  std::thread([&window] {
    const sigset_t signals = ExitSignals();
    for (;;) {
      int signal_number = 0;
      if (sigwait(&signals, &signal_number) != 0) continue;
      ProcessMessage(window, kWmClose, 0, 0);
    }
  }).detach();
}

void ReadTypedCommands(QueueUiThread& ui, HeadlessMainWindow& window) {
  std::thread([&ui, &window] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string text = common::Utf8ToCp1251(line);
      ui.Post([&window, text = std::move(text)] { window.PostTypedCommand(text); });
    }
    ui.Post([&window] { window.InputEnded(); });
  }).detach();
}

}  // namespace dialvane
