#pragma once
// The main form's widgets: the tool bar, the two segment gauges, the heartbeat
// label and the memo. Closing only hides it; the monitor alone ends the agent.

#include <QLCDNumber>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QToolButton>
#include <functional>

#include "tarnwick/controller/main_window_view.h"

namespace tarnwick {

class MainWindow : public QMainWindow, public MainWindowView {
 public:
  MainWindow();

  // The form's handlers of the start and reload buttons.
  void OnStart(std::function<void(bool down)> handler) { on_start_ = std::move(handler); }
  void OnReload(std::function<void()> handler) { on_reload_ = std::move(handler); }
  void OnSetup(std::function<void()> handler) { on_setup_ = std::move(handler); }
  // From now on closing the window closes it for good.
  void AllowClose() { closing_ = true; }

  int LineCount() const override;
  void Clear() override;
  void AppendLine(const std::string& text) override;
  void SetCaption(const std::string& caption) override;
  void SetStartButton(bool down, ToolImage image, const std::string& hint) override;
  bool LogButtonDown() const override;
  void SetQueueGauge(size_t value) override;
  void SetNoAnswerGauge(size_t value) override;
  std::string Heartbeat() const override;
  void SetHeartbeat(const std::string& text) override;
  void HideWindow() override;
  void ShowWindow() override;
  bool WindowVisible() const override { return isVisible(); }
  std::optional<SettingsForm> EditSettings(const SettingsForm& shown) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QIcon Image(ToolImage image) const;

  QToolButton* setup_ = nullptr;
  QToolButton* start_ = nullptr;
  QToolButton* reload_ = nullptr;
  QToolButton* log_ = nullptr;
  QLCDNumber* queue_gauge_ = nullptr;
  QLCDNumber* no_answer_gauge_ = nullptr;
  QLabel* heartbeat_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  std::function<void(bool)> on_start_;
  std::function<void()> on_reload_;
  std::function<void()> on_setup_;
  bool closing_ = false;
};

}  // namespace tarnwick
