#include "dialvane/driver/operator_input.h"

#include <iostream>
#include <string>
#include <thread>

#include "common/cp1251.h"
#include "dialvane/driver/exit_signals.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane {

void WatchExitSignals(MessageWindow& window, CEvent& stop_jobs) {
  std::thread([&window, &stop_jobs] {
    for (;;) {
      WaitForExitSignal();
      // The close comes first: on its own the driver has set its exit event by the time
      // the send returns, so the port thread that the stopped job gives back stops at
      // once instead of starting a queued command.
      ProcessMessage(window, kWmClose, 0, 0);
      stop_jobs.Set();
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
