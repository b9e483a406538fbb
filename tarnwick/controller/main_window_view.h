#pragma once
// What the main form shows, apart from how: the Qt window implements it, and so does
// the headless agent, whose window lives only in memory.

#include <cstddef>
#include <optional>
#include <string>

#include "tarnwick/controller/agent_log.h"
#include "tarnwick/controller/settings_form.h"

namespace tarnwick {

// The images of the tool bar's image list.
enum class ToolImage { kSettings = 0, kStart = 1, kRunning = 2, kReload = 3, kLog = 4 };

class MainWindowView : public LogMemo {
 public:
  // Texts are UTF-8 here; the memo's lines (LogMemo) are Windows-1251.
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetStartButton(bool down, ToolImage image, const std::string& hint) = 0;
  virtual bool LogButtonDown() const = 0;
  virtual void SetQueueGauge(size_t value) = 0;
  virtual void SetNoAnswerGauge(size_t value) = 0;
  virtual std::string Heartbeat() const = 0;
  virtual void SetHeartbeat(const std::string& text) = 0;
  // Hides the window and the application's taskbar button.
  virtual void HideWindow() = 0;
  // Restores the taskbar button, shows the window in normal state, brings it to front.
  virtual void ShowWindow() = 0;
  virtual bool WindowVisible() const = 0;
  // Shows the settings dialog with `shown` and waits for the operator: the fields as
  // they stand when "Сохранить" is pressed, or nothing for "Выход" (or no window to show
  // it in).
  virtual std::optional<SettingsForm> EditSettings(const SettingsForm& shown) = 0;
};

}  // namespace tarnwick
