#include "dialvane/driver/operator_input.h"

#include <iostream>
#include <string>
#include <thread>

#include "common/cp1251.h"
#include "dialvane/driver/exit_signals.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane {

void WatchExitSignals(MessageWindow& window) {
  std::thread([&window] {
    for (;;) {
      WaitForExitSignal();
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
