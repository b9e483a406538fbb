#pragma once
// The main window of an agent without a display: its state lives in memory, and with
// `echo` every memo line and every change of the window's state is printed on standard
// output (UTF-8), so that an agent run as a service can be watched.

#include <cstdio>
#include <string>

#include "tarnwick/controller/main_window_view.h"

namespace tarnwick {

class HeadlessView : public MainWindowView {
 public:
  explicit HeadlessView(bool echo) : echo_(echo) {}

  int LineCount() const override { return lines_; }
  void Clear() override;
  void AppendLine(const std::string& text) override;

  void SetCaption(const std::string& caption) override;
  void SetStartButton(bool down, ToolImage image, const std::string& hint) override;
  bool LogButtonDown() const override { return log_button_down_; }
  void SetQueueGauge(size_t value) override { queue_gauge_ = value; }
  void SetNoAnswerGauge(size_t value) override { no_answer_gauge_ = value; }
  std::string Heartbeat() const override { return heartbeat_; }
  void SetHeartbeat(const std::string& text) override { heartbeat_ = text; }
  void HideWindow() override;
  void ShowWindow() override;
  bool WindowVisible() const override { return visible_; }
  // No window, no dialog: the settings are edited in the file.
  std::optional<SettingsForm> EditSettings(const SettingsForm&) override { return std::nullopt; }

  void set_log_button_down(bool down) { log_button_down_ = down; }

 private:
  void Note(const std::string& what);

  bool echo_;
  int lines_ = 0;
  bool log_button_down_ = false;
  bool visible_ = false;
  bool start_down_ = false;
  size_t queue_gauge_ = 0;
  size_t no_answer_gauge_ = 0;
  std::string heartbeat_ = "+";
};

}  // namespace tarnwick
