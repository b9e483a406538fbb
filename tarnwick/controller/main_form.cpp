#include "tarnwick/controller/main_form.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/cp1251.h"
#include "common/ini_file.h"
#include "tarnwick/controller/database_password.h"
#include "tarnwick/controller/settings_form.h"
#include "tarnwick/controller/storage_notes.h"
#include "tarnwick/relay/full_resend.h"
#include "tarnwick/relay/map_marker_sending.h"
#include "tarnwick/uplink/device_messages.h"

namespace tarnwick {
namespace {

using std::chrono::milliseconds;

constexpr const char* kIniFileName = "OpcTarnwick.ini";
constexpr int kForgetEvery = 61;  // ticks of tmrClock
constexpr int kPurgeEvery = 51;
constexpr int kStatusRefreshMs = 5000;

int ScaledMs(int ms) {
  const auto scaled = std::chrono::duration_cast<milliseconds>(common::Scaled(milliseconds(ms)));
  return static_cast<int>(std::max<long long>(1, scaled.count()));
}

}  // namespace

std::string ApplicationTitle() {
  return "Вельмора Монитор (Тарнвик)";
}

MainForm::MainForm(MainFormOptions options, MainWindowView& view)
    : options_(std::move(options)),
      view_(view),
      log_(std::make_unique<AgentLog>(view, options_.home / kErrorFileName,
                                      [&view] { return view.LogButtonDown(); })),
      numbers_(monitorlink::kAgentNames),
      hook_(numbers_, *this) {
  // A full disk, or an error file that may not be written, must not stop the work that
  // logs a line: the line goes to standard error (the service's journal) instead.
  log_->set_fallback("standard error", [](std::string_view text) {
    const std::string line = common::Cp1251ToUtf8(text);
    std::fprintf(stderr, "tarnwick: %s\n", line.c_str());
    std::fflush(stderr);
  });
}

MainForm::~MainForm() {
  // The sender is asked to end and waited for, then the database is
  // closed; the link goes with the form.
  clock_timer_.stop();
  start_timer_.stop();
  history_timer_.stop();
  status_timer_.stop();
  StopSender();
  // What is left unsent stays in the file, with the agent marked as ended.
  start_down_ = false;
  try {
    RefreshStatus(false);
  } catch (const std::exception& e) {
    log_->LogError(e.what());
  }
  processing_ = nullptr;
  report_processor_.reset();
  history_import_.reset();
  if (queue_database_) {
    try {
      queue_database_->Close();
    } catch (const std::exception& e) {
      log_->LogError(e.what());
    }
  }
}

bool MainForm::Create() {
  view_.SetCaption(ApplicationTitle() + " v" + options_.version);

  try {
    std::vector<std::string> notes;
    settings_ = ReadAgentSettings(common::IniFile::Load(options_.home / kIniFileName),
                                  options_.home, &notes);
    // The defaults stand in for what the file got wrong; the operator hears which, in
    // the error file as on standard error.
    for (const std::string& note : notes)
      ReportHandlerError(log_.get(), std::string(kIniFileName) + ": " + note);
  } catch (const std::exception& e) {
    // The error file is where the operator looks when the agent does not come up.
    ReportHandlerError(log_.get(), e.what());
    return false;
  }

  database_password_ = DecipherDatabasePassword(settings_.base_password, settings_.base_key);
  // The sender comes first, suspended: the queue database queues what its resends read.
  sender_ = std::make_unique<MessageSenderThread>(
      Connection(), static_cast<SenderWindow&>(*this),
      [this](std::function<void()> f) { PostToMainThread(std::move(f)); },
      settings_.acceptance_code);
  if (!OpenDatabase()) return false;
  TellStorageNotes();
  history_pending_ = 0;

  endpoint_ = std::make_unique<monitorlink::Endpoint>(
      [this](const monitorlink::Message& m) { return OnMonitorMessage(m); });
  notifier_ = std::make_unique<QSocketNotifier>(endpoint_->ReadyHandle(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ServeMonitor(); });

  link_ = std::make_unique<monitorlink::MonitorLink>(
      options_.monitor, common::Scaled(monitorlink::kAgentRegisterTimeout));
  const monitorlink::WindowHandle main_window = endpoint_->handle();
  const bool registered = numbers_.RegisterAll(*link_, [&](monitorlink::Receiver r) {
    return r == monitorlink::Receiver::kNone ? monitorlink::WindowHandle{0} : main_window;
  });
  if (!registered) return false;
  Send(monitorlink::kOpcTarnwickStarted);

  sender_->SetProxy(Proxy());
  sender_->Resume();

  if (processing_ == nullptr) {
    report_processor_ = std::make_unique<ReportProcessor>(
        settings_.servers, *queue_database_, *sender_, *log_, skz_dial_errors_, grp_dial_errors_);
    processing_ = report_processor_.get();
  }
  history_import_ = std::make_unique<HistoryImport>(settings_.servers, *queue_database_, *sender_,
                                                    *log_, options_.home / kHistoryFolderName);
  if (report_processor_) {
    report_processor_->set_history_import(
        [this](std::span<const uint8_t> block) { history_import_->Import(block); });
  }

  clock_timer_.setInterval(ScaledMs(1000));
  connect(&clock_timer_, &QTimer::timeout, this, [this] {
    Dispatch([this] { ClockTick(); });
    Dispatch([this] { CheckMonitor(); });
  });
  start_timer_.setInterval(ScaledMs(10000));
  start_timer_.setSingleShot(true);
  connect(&start_timer_, &QTimer::timeout, this,
          [this] { Dispatch([this] { StartTimerFired(); }); });
  // A full resend sets the history pending; its rows follow on the next turn.
  history_timer_.setInterval(ScaledMs(100));
  connect(&history_timer_, &QTimer::timeout, this, [this] {
    Dispatch([this] {
      if (TakeHistoryPending(history_pending_)) history_import_->SendHistory();
    });
  });
  status_file_ = std::make_unique<AgentStatusFile>(options_.home, *log_);
  status_timer_.setInterval(ScaledMs(kStatusRefreshMs));
  connect(&status_timer_, &QTimer::timeout, this,
          [this] { Dispatch([this] { RefreshStatus(); }); });
  clock_timer_.start();
  start_timer_.start();
  history_timer_.start();
  status_timer_.start();
  RefreshStatus();
  return true;
}

void MainForm::RefreshStatus(bool running) {
  if (!status_file_ || !queue_database_ || !sender_) return;
  status_file_->Refresh(start_down_, settings_.servers, *queue_database_, *sender_, running);
}

bool MainForm::OpenDatabase() {
  queue_database_ = std::make_unique<QueueDatabase>(settings_.servers, *sender_, *log_);
  try {
    queue_database_->Open(
        {.path = settings_.base_path, .user = settings_.base_user, .password = database_password_});
  } catch (const std::exception& e) {
    // The agent cannot keep anything without its database: it ends.
    ReportHandlerError(log_.get(), e.what());
    return false;
  }
  queue_database_->set_agent_name(settings_.agent_name);
  // Insert errors of the controller classes are posted, and logged after the handler
  // that stored the row.
  queue_database_->set_database_error([this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { Dispatch([&] { DatabaseError(text); }); }, Qt::QueuedConnection);
  });
  return true;
}

void MainForm::TellStorageNotes() {
  for (const std::string& note : StorageNotes(settings_.agent_name, settings_.servers))
    ReportHandlerError(log_.get(), note);
}

ServerConnection MainForm::Connection() const {
  return {.ssl = settings_.ssl,
          .user = settings_.user,
          .password = settings_.password,
          .use_port = settings_.use_port,
          .port = settings_.port,
          .ca_file = settings_.ca_file,
          .insecure = settings_.insecure};
}

ProxySettings MainForm::Proxy() const {
  return {.use_proxy = settings_.use_proxy,
          .address = settings_.proxy,
          .port = settings_.proxy_port,
          .user = settings_.proxy_user,
          .password = settings_.proxy_password};
}

// --- the tool buttons and timers ---------------------------------------------------

void MainForm::ShowStarted(bool running) {
  start_down_ = running;
  view_.SetStartButton(running, running ? ToolImage::kRunning : ToolImage::kStart,
                       running ? "СТОП" : "СТАРТ");
}

void MainForm::StartClicked(bool down) {
  ShowStarted(down);
  if (down) {
    sender_->StartSending();
  } else {
    sender_->StopSending();
  }
  Dispatch([this] { RefreshStatus(); });
}

void MainForm::ReloadClicked() {
  view_.Clear();
  sender_->RequestClearSendQueue();
}

void MainForm::SetupClicked() {
  Dispatch([this] {
    const std::filesystem::path path = options_.home / kIniFileName;
    const std::optional<SettingsForm> edited =
        view_.EditSettings(ReadSettingsForm(common::IniFile::Load(path)));
    if (!edited) return;
    // Read again: what changed in the file while the dialog was open stays.
    common::IniFile ini = common::IniFile::Load(path);
    WriteSettingsForm(ini, *edited);
    ini.Save(path, common::IniFile::Access::kOwnerOnly);
    TakeSavedSettings(ini);
  });
}

void MainForm::TakeSavedSettings(const common::IniFile& ini) {
  const AgentSettings saved = ReadAgentSettings(ini, options_.home);
  // Rows stored from now on carry the new name, and the resend reads the rows of the new
  // name only; the rows stored under the old one stay as they are.
  settings_.agent_name = saved.agent_name;
  if (queue_database_) queue_database_->set_agent_name(settings_.agent_name);
  // The same list object: the report processing and the resend read it at every use.
  settings_.servers = saved.servers;
  TellStorageNotes();
  settings_.ssl = saved.ssl;
  settings_.user = saved.user;
  settings_.password = saved.password;
  // The dialog has no fields for the port: the sender keeps the configured one.
  settings_.use_port = saved.use_port;
  settings_.port = saved.port;
  settings_.use_proxy = saved.use_proxy;
  settings_.proxy = saved.proxy;
  settings_.proxy_port = saved.proxy_port;
  settings_.proxy_user = saved.proxy_user;
  settings_.proxy_password = saved.proxy_password;
  settings_.timeout_ms = saved.timeout_ms;
  if (sender_) {
    sender_->SetConnection(Connection());
    sender_->SetProxy(Proxy());
  }
}

void MainForm::StartTimerFired() {
  start_timer_.stop();
  if (start_down_) return;
  start_down_ = true;
  ProcessPendingMessages();
  Announce(common::Utf8ToCp1251("старт"));
  ShowStarted(true);
  sender_->StartSending();
  RefreshStatus();
}

OutgoingMessage MainForm::ControlMessage(const std::string& server, uint8_t kind) const {
  return tarnwick::ControlMessage(server, kind, settings_.agent_name);
}

void MainForm::ClockTick() {
  view_.SetQueueGauge(sender_->QueueLength());
  for (const std::string& server : settings_.servers) {
    sender_->Enqueue(ControlMessage(server, kKeepAliveKind));
  }
  view_.SetNoAnswerGauge(sender_->NotAnsweringCount());
  if (++forget_ticks_ >= kForgetEvery) {
    forget_ticks_ = 0;
    sender_->RequestForget();
  }
  if (++purge_ticks_ >= kPurgeEvery) {
    purge_ticks_ = 0;
    sender_->RequestPurge();
  }
}

// --- what the sender posts ---------------------------------------------------------

void MainForm::ServerStarted(const std::string& address) {
  Announce("Server " + address + " started ");
  ProcessPendingMessages();
  Pause(100);
  if (full_resend_) {
    full_resend_(address);
    return;
  }
  if (!queue_database_) return;
  FullResend resend{.servers = settings_.servers,
                    .sender = *sender_,
                    .store = *queue_database_,
                    .log = *log_,
                    .reply = [this] { return ControlMessage({}, kServerReplyKind).text; },
                    .send_markers =
                        [this](const std::string& to) {
                          SendMapMarkers(to, {.objects_file = MapObjectsPath(options_.home),
                                              .agent_name = settings_.agent_name,
                                              .sender = *sender_,
                                              .log = *log_});
                        },
                    .history_pending = history_pending_};
  ResendAll(address, resend);
}

void MainForm::ServerRequest(const std::string& text) {
  if (request_dispatch_) {
    request_dispatch_(text);
    return;
  }
  // A request that does not decode escapes to the handler's error report.
  if (endpoint_ && link_) DispatchRequest(text, endpoint_->handle(), *log_, *this);
}

void MainForm::SendToMonitor(monitorlink::AgentName name, std::span<const uint8_t> block) {
  link_->SendToMonitor(numbers_.number(name), block, endpoint_->handle());
}

void MainForm::SenderLog(const std::string& text) {
  if (text != "+") {
    log_->LogError(text);
    log_->AppendToErrorFile(text);
  }
  view_.SetHeartbeat(view_.Heartbeat() == "+" ? "-" : "+");
}

void MainForm::DatabaseError(const std::string& text) {
  log_->LogError(text);
}

void MainForm::MarkSent(const DeviceRowMark& mark) {
  if (!queue_database_) return;
  try {
    queue_database_->MarkSent(mark.class_code, mark.unique_id);
  } catch (const std::exception& e) {
    // The row stays unsent; the next full resend queues it again.
    log_->LogError(e.what());
  }
}

void MainForm::MarkHistSent(const HistoryRowMark& mark) {
  if (!queue_database_) return;
  try {
    queue_database_->MarkHistSent(mark.org, mark.controller_id, mark.unique_id, mark.part);
  } catch (const std::exception& e) {
    log_->LogError(e.what());
    return;
  }
  log_->Log(common::Utf8ToCp1251("отметка в БД  сут монитор запись передана ") + mark.org +
            " id=" + std::to_string(mark.controller_id) + " kanal=" + std::to_string(mark.part) +
            " hid=" + std::to_string(mark.unique_id) + " ");
}

// --- posted by the sender thread -----------------------------------------------------

void MainForm::PostToMainThread(std::function<void()> handler) {
  QMetaObject::invokeMethod(
      this, [this, handler = std::move(handler)] { Dispatch(handler); }, Qt::QueuedConnection);
}

void MainForm::PostSenderLog(std::string text) {
  PostToMainThread([this, text = std::move(text)] { SenderLog(text); });
}

void MainForm::PostServerStarted(std::string address) {
  PostToMainThread([this, address = std::move(address)] { ServerStarted(address); });
}

void MainForm::PostServerRequest(std::string text) {
  PostToMainThread([this, text = std::move(text)] { ServerRequest(text); });
}

void MainForm::PostMarkSent(DeviceRowMark mark) {
  PostToMainThread([this, mark = std::move(mark)] { MarkSent(mark); });
}

void MainForm::PostMarkHistSent(HistoryRowMark mark) {
  PostToMainThread([this, mark = std::move(mark)] { MarkHistSent(mark); });
}

void MainForm::StopSender() {
  if (!sender_) return;
  sender_->Terminate(nullptr);
  sender_->WaitFor();
}

// --- the monitor -------------------------------------------------------------------

void MainForm::ServeMonitor() {
  // A handler that processes pending messages (the shutdown does) must not be entered
  // again by the next monitor message: that one waits until this one is answered.
  if (serving_) return;
  WithMonitorHeld([this] { endpoint_->Serve(std::chrono::nanoseconds(0)); });
}

void MainForm::WithMonitorHeld(const std::function<void()>& handler) {
  serving_ = true;
  notifier_->setEnabled(false);
  Dispatch(handler);
  notifier_->setEnabled(true);
  serving_ = false;
}

std::optional<uint32_t> MainForm::OnMonitorMessage(const monitorlink::Message& message) {
  MonitorHook::Outcome outcome;
  // The monitor gets its answer even when the handler fails.
  const bool handled = RunHandler(log_.get(), [&] { outcome = hook_.Handle(message); });
  if (options_.trace_monitor) {
    if (!handled) {
      std::fprintf(stderr, "monitor: message %u tag %u (%zu bytes) failed\n", message.code,
                   message.tag, message.data.size());
    } else if (message.code == kHideMessage) {
      std::fprintf(stderr, "monitor: message %u (window hidden)\n", message.code);
    } else if (!outcome.name.empty()) {
      std::fprintf(stderr, "monitor: %.*s (%zu bytes) %s\n", static_cast<int>(outcome.name.size()),
                   outcome.name.data(), message.data.size(),
                   outcome.accepted ? "accepted" : "ignored");
    } else {
      std::fprintf(stderr, "monitor: message %u tag %u (%zu bytes) ignored\n", message.code,
                   message.tag, message.data.size());
    }
  }
  // The window's own procedure answers every one of these messages with 0.
  return 0;
}

void MainForm::HideWindow() {
  view_.HideWindow();
}

void MainForm::ShowRequest() {
  view_.ShowWindow();
}

void MainForm::ExitRequest() {
  exit_requested_ = true;
  sender_->RequestClearSendQueue();
  ProcessPendingMessages();
  Pause(100);
  sender_->StopStaging();
  sender_->RequestClearSendQueue();
  Pause(500);
  sender_->ClearStaging();
  Pause(20);
  for (const std::string& server : settings_.servers) {
    sender_->EnqueueDirect(ControlMessage(server, kAgentClosingKind));
  }
  ProcessPendingMessages();
  Pause(1000);
  Pause(10);
  // The sender's end is reported once this handler has returned and the monitor's
  // send is answered.
  sender_->Terminate([this] { Send(monitorlink::kAgentExitReady); });
  Pause(1000);
  view_.HideWindow();
}

void MainForm::ExitReady() {
  Close();
}

void MainForm::Close() {
  if (hook_.closing()) return;
  hook_.SetClosing();
  QMetaObject::invokeMethod(
      this, [this] { emit Closed(); }, Qt::QueuedConnection);
}

// --- ending without the monitor's word ------------------------------------------------

void MainForm::StopRequested(const std::string& signal_name) {
  Dispatch([&] {
    if (hook_.closing()) return;
    const bool monitor_there = link_ && link_->has_monitor();
    if (!monitor_there || exit_requested_) {
      // Nobody to hand the end to, or a second request while the monitor is waited
      // for: the agent ends now.
      Announce("signal " + signal_name + ": the agent ends");
      Close();
      return;
    }
    Announce("signal " + signal_name + ": the agent stops as on the monitor's ExitRequest");
    if (serving_) {
      ExitRequest();
    } else {
      WithMonitorHeld([this] { ExitRequest(); });
    }
  });
}

void MainForm::CheckMonitor() {
  if (!link_ || !link_->has_monitor() || hook_.closing()) return;
  if (monitorlink::WindowExists(link_->monitor())) {
    monitor_missing_ = 0;
    return;
  }
  if (++monitor_missing_ < kMonitorGoneChecks) return;
  const monitorlink::WindowHandle monitor = link_->monitor();
  link_->Forget();  // the sender's end has nobody to be reported to
  Announce("the monitor's window " + std::to_string(monitor) + " is gone: the agent ends");
  Close();
}

void MainForm::Announce(std::string_view text) {
  try {
    log_->LogError(text);
  } catch (const std::exception& e) {
    ReportHandlerError(nullptr, e.what());
  }
}

void MainForm::DeviceList(DeviceClass device_class, std::span<const uint8_t> records) {
  if (processing_ != nullptr) processing_->DeviceList(device_class, records);
}

void MainForm::BadDeviceList(DeviceClass device_class, uint32_t count, size_t size) {
  if (options_.trace_monitor) {
    std::fprintf(stderr, "monitor: %s list of %u devices in %zu bytes: the agent ends\n",
                 DeviceClassName(device_class), count, size);
  }
  // The agent ends on such a list, but not without a word where the operator looks.
  ReportHandlerError(log_.get(), std::string("a ") + DeviceClassName(device_class) +
                                     " list from the monitor counts " + std::to_string(count) +
                                     " devices in a block of " + std::to_string(size) +
                                     " bytes that does not hold them: the agent ends");
  std::fflush(nullptr);
  std::_Exit(1);
}

void MainForm::StationInfo(StationInfoSpan block) {
  if (processing_ != nullptr) processing_->StationInfo(block);
}

void MainForm::ControllerInfo(DeviceClass device_class, ControllerInfoSpan block) {
  if (processing_ != nullptr) processing_->ControllerInfo(device_class, block);
}

void MainForm::GrpHistoryReceived(std::span<const uint8_t> block) {
  if (processing_ != nullptr) processing_->GrpHistoryReceived(block);
}

// Every send of the agent carries its main window as wParam.
void MainForm::Send(monitorlink::AgentName name) {
  link_->SendToMonitor(numbers_.number(name), {}, endpoint_->handle());
}

void MainForm::Pause(int ms) {
  std::this_thread::sleep_for(common::Scaled(milliseconds(ms)));
}

void MainForm::ProcessPendingMessages() {
  QCoreApplication::processEvents();
}

}  // namespace tarnwick
