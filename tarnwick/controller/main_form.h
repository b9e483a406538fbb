#pragma once
// TfrmOPCTarnwickMain: the agent's main form without its widgets. It starts the agent
// in the documented order, owns the timers, the gauges, the start button's state and
// the two logs, receives the monitor's messages through MonitorHook, and runs the
// shutdown the monitor asks for.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "monitorlink/link.h"
#include "monitorlink/names.h"
#include "monitorlink/transport.h"
#include "tarnwick/controller/agent_log.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/main_window_view.h"
#include "tarnwick/controller/monitor_hook.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/report_processing.h"
#include "tarnwick/records/report_processor.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/uplink/message_sender.h"
#include "tarnwick/uplink/message_sender_thread.h"
#include "tarnwick/uplink/sender_window.h"

namespace tarnwick {

// The application title; the caption adds " v" and the program's version.
std::string ApplicationTitle();

struct MainFormOptions {
  std::filesystem::path home;  // the agent's folder
  monitorlink::WindowHandle monitor = 0;
  std::string version = "2.0.0.0";  // major.minor.release.build
  bool trace_monitor = false;       // a line on standard error per monitor message
};

class MainForm : public QObject, private MonitorEvents, private SenderWindow {
  Q_OBJECT

 public:
  MainForm(MainFormOptions options, MainWindowView& view);
  ~MainForm() override;

  // FormCreate. Returns false when the agent must end with exit code 1: the queue
  // database cannot be opened (the reason goes to the error log and standard error),
  // or a name the monitor did not register, or no monitor at all.
  bool Create();

  // The tool buttons.
  void StartClicked(bool down);
  void ReloadClicked();

  // What the sender thread posts to the main window; each runs on the main thread, in
  // posting order. Texts are Windows-1251.
  void ServerStarted(const std::string& address);
  void ServerRequest(const std::string& text);
  void SenderLog(const std::string& text);
  void DatabaseError(const std::string& text);
  void MarkSent(const MsgZapBDRec& record);
  void MarkHistSent(const HistMarkRec& record);

  // Plug-ins of the answer processing and the request dispatch: the full resend for a
  // server that announced itself (ResendAll unless another is plugged in), and the
  // dispatch of a server's request.
  void set_full_resend(std::function<void(const std::string& address)> resend) {
    full_resend_ = std::move(resend);
  }
  void set_request_dispatch(std::function<void(const std::string& text)> dispatch) {
    request_dispatch_ = std::move(dispatch);
  }

  AgentLog& log() { return *log_; }
  MessageSender& sender() { return *sender_; }
  // The queue database; open once Create() has succeeded.
  TDM& data_module() { return *data_module_; }
  // Create() plugs in the processing of device reports over the queue database unless
  // another one was plugged in before.
  void set_report_processing(ReportProcessing* processing) { processing_ = processing; }
  std::atomic<int>& history_pending() { return history_pending_; }

 signals:
  // The monitor confirmed the shutdown: the application is to quit with code 0.
  void Closed();

 private:
  // SenderWindow: what the sender thread posts, handled on the main thread.
  void PostSenderLog(std::string text) override;
  void PostServerStarted(std::string address) override;
  void PostServerRequest(std::string text) override;
  void PostMarkSent(MsgZapBDRec record) override;
  void PostMarkHistSent(HistMarkRec record) override;
  void PostToMainThread(std::function<void()> handler);
  void StopSender();

  // MonitorEvents
  void HideWindow() override;
  void ShowRequest() override;
  void ExitRequest() override;
  void ExitReady() override;
  void DeviceList(DeviceClass device_class, std::span<const uint8_t> block,
                  uint32_t count) override;
  void BadDeviceList(DeviceClass device_class, uint32_t count, size_t size) override;
  void DeviceReport(DeviceClass device_class, std::span<const uint8_t> block, bool tcp) override;
  void GrpHistoryReceived(std::span<const uint8_t> block) override;

  bool OpenDatabase();
  std::optional<uint32_t> OnMonitorMessage(const monitorlink::Message& message);
  void ServeMonitor();
  void ClockTick();
  // A message with the agent's name and no body (keep-alive, closing), encoded.
  std::string ControlMessage(uint8_t kind) const;
  void StartTimerFired();
  void ShowStarted(bool running);
  void Pause(int milliseconds);
  void ProcessPendingMessages();
  void Send(monitorlink::AgentName name);

  MainFormOptions options_;
  MainWindowView& view_;
  AgentSettings settings_;
  std::string database_password_;
  std::unique_ptr<AgentLog> log_;
  monitorlink::MessageNumbers numbers_;
  std::unique_ptr<monitorlink::MonitorLink> link_;
  std::unique_ptr<monitorlink::Endpoint> endpoint_;
  std::unique_ptr<QSocketNotifier> notifier_;
  MonitorHook hook_;
  std::unique_ptr<TMessageSender> sender_;
  std::unique_ptr<TDM> data_module_;
  DialErrorList skz_dial_errors_;  // SkzDialErrors
  DialErrorList grp_dial_errors_;  // GrpDialErrors
  std::unique_ptr<ReportProcessor> report_processor_;
  ReportProcessing* processing_ = nullptr;
  std::function<void(const std::string&)> full_resend_;
  std::function<void(const std::string&)> request_dispatch_;
  std::atomic<int> history_pending_{0};

  QTimer clock_timer_;    // tmrClock
  QTimer start_timer_;    // tmrStart
  QTimer history_timer_;  // LoadHist
  int forget_ticks_ = 0;
  int purge_ticks_ = 0;
  bool start_down_ = false;
  bool serving_ = false;
};

}  // namespace tarnwick
