// The settings dialog of a running agent: the agent's main form and window in this
// process on Qt's offscreen platform, with a simulated monitor beside it on the real
// monitor link, its real embedded Firebird database, and opc-sim (or a proxy) answering
// over real HTTP. The dialog is driven through its buttons; what the servers receive and
// what the database holds afterwards show that the running agent took the settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/cp1251.h"
#include "common/ini_file.h"
#include "common/packed_record.h"
#include "monitorlink/frame.h"
#include "monitorlink/transport.h"
#include "tarnwick/controller/main_form.h"
#include "tarnwick/controller/main_window.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/uplink_fixture.h"
#include "tests/tarnwick/support/queue_rows.h"
#include "tools/monitor-sim/monitor.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

QApplication& App() {
  static int argc = 1;
  static char name[] = "settings_agent_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: its post routines would run after the SQL module's globals are gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `condition` holds; false when `limit` passed first.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Pump(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

template <typename T>
T& Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (child == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *child;
}

// Runs `act` on the settings dialog once its own event loop has shown it.
void WhenSettingsShown(std::function<void(QWidget&)> act) {
  auto* timer = new QTimer(&App());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != "frmSettings") return;
    timer->stop();
    timer->deleteLater();
    act(*modal);
  });
  timer->start();
}

bool IsKeepAlive(const json& m) {
  return m.value("kind", -1) == 99;
}

class SettingsAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    setenv("VELMORA_LINK_DIR", (workspace_.folder() / "link").c_str(), 1);
    opc_ = std::make_unique<OpcSimProcess>(std::vector<std::string>{}, workspace_.Path("opc.ctl"));
    database_.path = workspace_.home().string();
  }

  void WriteIni(const std::string& more = "") {
    std::ofstream(Ini(), std::ios::binary)
        << "[Agent]\r\nName=north\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\n"
           "Port="
        << opc_->port() << "\r\n"
        << more;
  }

  // The agent as the program wires it, started and sending.
  void StartAgent() {
    monitor_ = std::make_unique<monitorsim::Monitor>(monitorsim::MonitorOptions{});
    window_ = std::make_unique<MainWindow>();
    form_ = std::make_unique<MainForm>(
        MainFormOptions{.home = workspace_.home(), .monitor = monitor_->handle()}, *window_);
    window_->OnSetup([this] { form_->SetupClicked(); });
    ASSERT_TRUE(form_->Create()) << workspace_.ErrorFile();
    form_->StartClicked(true);
  }

  void TearDown() override {
    form_.reset();
    window_.reset();
    monitor_.reset();
  }

  // Opens the dialog with the setup button, lets `edit` change it, then presses
  // "Сохранить".
  void Setup(const std::function<void(QWidget&)>& edit) {
    bool saved = false;
    WhenSettingsShown([&](QWidget& dialog) {
      edit(dialog);
      Child<QPushButton>(dialog, "btnOK").click();
      saved = true;
    });
    Child<QToolButton>(*window_, "btnSetup").click();
    ASSERT_TRUE(saved);
  }

  // The monitor sends a "StationInfo" report of station `device` and waits for the
  // agent's answer, while this thread runs the agent's event loop.
  void SendStation(int device) {
    std::vector<uint8_t> block(686, 0);
    common::PackedWriter fields(block);
    fields.SetI32(8, 4);
    fields.SetI32(16, device);
    fields.SetShortString(16 + 24, 80, "station " + std::to_string(device));
    const std::optional<monitorsim::Registration> r = monitor_->Find("StationInfo");
    ASSERT_TRUE(r.has_value());
    std::atomic<bool> answered{false};
    std::thread monitor([&] {
      answered =
          monitorlink::SendToWindow(r->window, monitorlink::kWmCopyData, 0, r->number, block, 30s)
              .answered();
    });
    const bool done = PumpUntil([&] { return answered.load(); }, 30s);
    monitor.join();
    ASSERT_TRUE(done) << "the agent did not take the report";
  }

  bool WaitForMessage(const std::function<bool(const json&)>& wanted) {
    return PumpUntil(
        [&] {
          const std::vector<json> messages = opc_->Messages();
          return std::any_of(messages.begin(), messages.end(), wanted);
        },
        30s);
  }

  fs::path Ini() const { return workspace_.home() / "OpcTarnwick.ini"; }
  std::string ErrorFile() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }

  AgentWorkspace workspace_{"tarnwick-settings"};
  QueueDatabaseSettings database_;
  std::unique_ptr<OpcSimProcess> opc_;
  std::unique_ptr<monitorsim::Monitor> monitor_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<MainForm> form_;
};

TEST_F(SettingsAgentTest, TheSenderTakesNewCredentialsAndTheNewNameMarksLaterRowsOnly) {
  WriteIni();
  StartAgent();
  SendStation(101);
  ASSERT_TRUE(WaitForMessage([](const json& m) { return m.value("device_id", 0) == 101; }))
      << ErrorFile();
  ASSERT_TRUE(WaitForMessage([](const json& m) { return IsKeepAlive(m); })) << ErrorFile();
  for (const json& m : opc_->Messages()) {
    EXPECT_FALSE(m.contains("user")) << "no user yet: " << m.dump();
  }

  Setup([](QWidget& dialog) {
    Child<QLineEdit>(dialog, "edtUserOpc").setText("opc");
    Child<QLineEdit>(dialog, "edtPwOpc").setText("server-secret");
    Child<QLineEdit>(dialog, "edtAgent").setText("south");
  });
  const size_t before_save = opc_->Messages().size();

  // Without a restart: the keep-alives carry the new name, with the new user.
  ASSERT_TRUE(WaitForMessage([](const json& m) {
    return IsKeepAlive(m) && m.value("name", "") == "south" && m.value("user", "") == "opc";
  })) << ErrorFile();
  SendStation(102);
  ASSERT_TRUE(WaitForMessage([](const json& m) { return m.value("device_id", 0) == 102; }))
      << ErrorFile();
  const std::vector<json> messages = opc_->Messages();
  for (size_t i = before_save + 1; i < messages.size(); ++i) {
    EXPECT_NE(messages[i].value("name", ""), "north") << "old name after the save: " << i;
  }

  std::map<int, std::string> org;
  for (const QueueRow& row : ReadQueueRows(database_, DeviceClass::kSkz))
    org[row.device_id] = row.org;
  EXPECT_EQ(org[101], "north") << "a row stored before keeps its name";
  EXPECT_EQ(org[102], "south");
  EXPECT_EQ(fs::status(Ini()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ErrorFile().find("server-secret"), std::string::npos) << "no password in the log";
}

TEST_F(SettingsAgentTest, AnEmptyServerListStopsTheSending) {
  WriteIni();
  StartAgent();
  ASSERT_TRUE(WaitForMessage([](const json& m) { return IsKeepAlive(m); })) << ErrorFile();

  Setup([](QWidget& dialog) {
    QListWidget& servers = Child<QListWidget>(dialog, "lvServers");
    ASSERT_EQ(servers.count(), 1);
    servers.item(0)->setSelected(true);
    Child<QPushButton>(dialog, "btnsDel").click();
  });
  const common::IniFile ini = common::IniFile::Load(Ini());
  EXPECT_EQ(ini.Get("OpcServers", "Count"), "0");
  EXPECT_EQ(ini.Get("OpcServers", "1"), std::nullopt);

  // What was queued before the save may still go; after that, nothing.
  ASSERT_TRUE(PumpUntil([&] { return form_->sender().QueueLength() == 0; }, 30s));
  Pump(200ms);
  const size_t before = opc_->Messages().size();
  SendStation(103);
  Pump(1500ms);  // 30 ticks of the agent's clock at this time scale
  EXPECT_EQ(opc_->Messages().size(), before) << "keep-alives or a report went out";
  EXPECT_EQ(form_->sender().QueueLength(), 0u);
  for (const QueueRow& row : ReadQueueRows(database_, DeviceClass::kSkz)) {
    EXPECT_NE(row.device_id, 103) << "no server, no row";
  }
}

TEST_F(SettingsAgentTest, ANewProxyIsUsedAtOnce) {
  AnsweringProxy proxy(777);
  WriteIni();
  StartAgent();
  ASSERT_TRUE(WaitForMessage([](const json& m) { return IsKeepAlive(m); })) << ErrorFile();
  EXPECT_TRUE(proxy.Requests().empty());

  Setup([&](QWidget& dialog) {
    Child<QCheckBox>(dialog, "chkProxy").setChecked(true);
    Child<QLineEdit>(dialog, "edtsProxy").setText("127.0.0.1");
    Child<QLineEdit>(dialog, "edtProxyPort").setText(QString::number(proxy.port()));
    Child<QLineEdit>(dialog, "edtUser").setText("gate");
    Child<QLineEdit>(dialog, "edtPassword").setText("keeper");
  });
  ASSERT_TRUE(PumpUntil([&] { return !proxy.Requests().empty(); }, 30s)) << ErrorFile();
  const AnsweringProxy::Request request = proxy.Requests().front();
  EXPECT_EQ(request.request_line,
            "POST http://127.0.0.1:" + std::to_string(opc_->port()) + "/ HTTP/1.0");
  EXPECT_EQ(request.proxy_authorization, "Basic Z2F0ZTprZWVwZXI=") << "gate:keeper";
  const common::IniFile ini = common::IniFile::Load(Ini());
  EXPECT_EQ(ini.Get("Proxy", "Port"), std::to_string(proxy.port()));
  EXPECT_EQ(ini.Get("OpcServers", "UsePort"), "1") << "the server port is kept";
}

}  // namespace
}  // namespace tarnwick::testing_support
