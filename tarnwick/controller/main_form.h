#pragma once
// The agent's main form without its widgets. It starts the agent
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
#include <string_view>
#include <utility>

#include "monitorlink/link.h"
#include "monitorlink/names.h"
#include "monitorlink/transport.h"
#include "tarnwick/controller/agent_log.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/agent_status_file.h"
#include "tarnwick/controller/handler_errors.h"
#include "tarnwick/controller/main_window_view.h"
#include "tarnwick/controller/monitor_hook.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/relay/history_import.h"
#include "tarnwick/relay/report_processing.h"
#include "tarnwick/relay/report_processor.h"
#include "tarnwick/relay/request_dispatch.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/uplink/message_sender.h"
#include "tarnwick/uplink/message_sender_thread.h"
#include "tarnwick/uplink/sender_window.h"

namespace tarnwick {

// The application title; the caption adds " v" and the program's version.
std::string ApplicationTitle();

// The agent ends by itself when its monitor's window has been missing at this many
// consecutive checks of the 1-second clock: the monitor has gone without the exit
// handshake (it crashed or was killed), and its window never comes back.
inline constexpr int kMonitorGoneChecks = 5;

struct MainFormOptions {
  std::filesystem::path home;  // the agent's folder
  monitorlink::WindowHandle monitor = 0;
  std::string version = "2.0.0.0";  // major.minor.release.build
  bool trace_monitor = false;       // a line on standard error per monitor message
};

class MainForm : public QObject,
                 private MonitorEvents,
                 private SenderWindow,
                 private MonitorOutbox {
  Q_OBJECT

 public:
  MainForm(MainFormOptions options, MainWindowView& view);
  ~MainForm() override;

  // Starts the agent. Returns false when the agent must end with exit code 1: its settings
  // cannot be used or the queue database cannot be opened (the reason goes to the error
  // log and standard error), or a name the monitor did not register, or no monitor at
  // all.
  bool Create();

  // A stop signal (named "TERM", "INT", "HUP"). Under a monitor the agent stops as if
  // the monitor had sent "ExitRequest": it sends "ExitReady" when its sender has ended
  // and waits for the monitor's own. With no monitor left, or when it is stopping
  // already, it closes at once: Closed() is emitted, and the form's destruction ends
  // the sender and closes the database, in that order.
  void StopRequested(const std::string& signal_name);

  // The tool buttons.
  void StartClicked(bool down);
  void ReloadClicked();
  // The settings dialog over "OpcTarnwick.ini". "Выход" writes nothing. "Сохранить"
  // writes the dialog's keys (the file readable by its owner alone), takes the new agent
  // name for the rows stored from now on, the server list for the reports and
  // keep-alives from now on, and hands the sender its new connection and proxy at once.
  void SetupClicked();

  // What the sender thread posts to the main window; each runs on the main thread, in
  // posting order. Texts are Windows-1251.
  void ServerStarted(const std::string& address);
  void ServerRequest(const std::string& text);
  void SenderLog(const std::string& text);
  void DatabaseError(const std::string& text);
  void MarkSent(const DeviceRowMark& mark);
  void MarkHistSent(const HistoryRowMark& mark);

  // Plug-ins of the answer processing and the request dispatch: the full resend for a
  // server that announced itself (ResendAll unless another is plugged in), and the
  // dispatch of a server's request (DispatchRequest to the monitor unless another is).
  void set_full_resend(std::function<void(const std::string& address)> resend) {
    full_resend_ = std::move(resend);
  }
  void set_request_dispatch(std::function<void(const std::string& text)> dispatch) {
    request_dispatch_ = std::move(dispatch);
  }

  AgentLog& log() { return *log_; }
  MessageSender& sender() { return *sender_; }
  // The queue database; open once Create() has succeeded.
  QueueDatabase& queue_database() { return *queue_database_; }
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
  void PostMarkSent(DeviceRowMark mark) override;
  void PostMarkHistSent(HistoryRowMark mark) override;
  void PostToMainThread(std::function<void()> handler);
  // MonitorOutbox: a server's request, sent on to the monitor; its answer is not looked
  // at.
  void SendToMonitor(monitorlink::AgentName name, std::span<const uint8_t> block) override;
  void StopSender();
  // Runs one handler of the window; an error escaping it goes to the default error
  // handler (handler_errors.h) and the agent carries on.
  template <typename Handler>
  void Dispatch(Handler&& handler) {
    RunHandler(log_.get(), std::forward<Handler>(handler));
  }
  // LogError for a line that only tells what the handler is doing: an error file that
  // cannot take it is reported as the default handler reports, and the work goes on.
  void Announce(std::string_view text);
  // Serves the monitor's waiting messages, or runs `handler` in their place: either
  // way no monitor message is taken meanwhile, not even by a nested event loop.
  void WithMonitorHeld(const std::function<void()>& handler);
  // Ends the agent without the monitor: Closed() is emitted once the current handler
  // has returned.
  void Close();
  // The 1-second check of the monitor's window (see kMonitorGoneChecks).
  void CheckMonitor();

  // MonitorEvents
  void HideWindow() override;
  void ShowRequest() override;
  void ExitRequest() override;
  void ExitReady() override;
  void DeviceList(DeviceClass device_class, std::span<const uint8_t> records) override;
  void BadDeviceList(DeviceClass device_class, uint32_t count, size_t size) override;
  void StationInfo(StationInfoSpan block) override;
  void ControllerInfo(DeviceClass device_class, ControllerInfoSpan block) override;
  void GrpHistoryReceived(std::span<const uint8_t> block) override;

  bool OpenDatabase();
  // What the settings keep the queue database from storing (storage_notes.h), to the
  // error log and standard error.
  void TellStorageNotes();
  // What the sender is given of the settings.
  ServerConnection Connection() const;
  ProxySettings Proxy() const;
  // After the dialog has saved `ini`: the running agent takes its settings.
  void TakeSavedSettings(const common::IniFile& ini);
  std::optional<uint32_t> OnMonitorMessage(const monitorlink::Message& message);
  void ServeMonitor();
  void ClockTick();
  // A message with the agent's name and no body (keep-alive, reply, closing).
  OutgoingMessage ControlMessage(const std::string& server, uint8_t kind) const;
  void StartTimerFired();
  void ShowStarted(bool running);
  // The status file brought up to date (agent_status_file.h); `running` false at the end.
  void RefreshStatus(bool running = true);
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
  std::unique_ptr<MessageSenderThread> sender_;
  std::unique_ptr<QueueDatabase> queue_database_;
  DialErrorList skz_dial_errors_;
  DialErrorList grp_dial_errors_;
  std::unique_ptr<ReportProcessor> report_processor_;
  ReportProcessing* processing_ = nullptr;
  std::function<void(const std::string&)> full_resend_;
  std::function<void(const std::string&)> request_dispatch_;
  std::atomic<int> history_pending_{0};
  std::unique_ptr<HistoryImport> history_import_;
  std::unique_ptr<AgentStatusFile> status_file_;

  QTimer clock_timer_;    // every second: keep-alives, gauges, purges
  QTimer start_timer_;    // starts the sending 10 seconds after the start
  QTimer history_timer_;  // every 100 ms: the GRP daily history after a full resend
  QTimer status_timer_;   // every 5 seconds: the status file
  int forget_ticks_ = 0;
  int purge_ticks_ = 0;
  int monitor_missing_ = 0;  // consecutive checks that did not find the monitor's window
  bool start_down_ = false;
  bool serving_ = false;
  bool exit_requested_ = false;  // the shutdown sequence has run (monitor or signal)
};

}  // namespace tarnwick
