// tarnwick: the relay agent between the monitor and the OPC servers.
//
//   tarnwick HANDLE [--home DIR] [--headless] [--echo] [--trace-monitor]
//   tarnwick --encipher-password [--home DIR]
//   tarnwick --create-database [--home DIR]
//
// HANDLE is the monitor's window, as the monitor passes it first; further words that
// are not options of ours are the monitor's business and are passed over. SIGTERM,
// SIGINT and SIGHUP stop the agent (see MainForm::StopRequested). --encipher-password
// reads the password from standard input (without echo on a terminal), so that it
// never stands on a command line. The agent's folder (its
// OpcTarnwick.ini, TarnwickError.txt, GRPHistory and map) is --home, else
// $TARNWICK_HOME, else the folder of the program. Without a display, or with
// --headless, the main window lives in memory; --echo then prints its log lines.
// --create-database makes the queue database, with its schema, where [Base] Path says
// (the agent also makes it on its first start when the file is missing).
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ini_file.h"
#include "monitorlink/link.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/database_password.h"
#include "tarnwick/controller/guarded_application.h"
#include "tarnwick/controller/headless_view.h"
#include "tarnwick/controller/main_form.h"
#include "tarnwick/controller/main_window.h"
#include "tarnwick/controller/password_input.h"
#include "tarnwick/controller/stop_signals.h"
#include "tarnwick/store/queue_database_settings.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "2.0.0.0"
#endif

namespace {

struct Options {
  std::string handle;
  std::filesystem::path home;
  bool headless = false;
  bool echo = false;
  bool trace_monitor = false;
  bool encipher = false;
  bool create_database = false;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "tarnwick: %s\n", problem.c_str());
  std::fprintf(
      stderr,
      "usage: tarnwick HANDLE [--home DIR] [--headless] [--echo] [--trace-monitor]\n"
      "       tarnwick --encipher-password [--home DIR]   (the password on standard input)\n"
      "       tarnwick --create-database [--home DIR]\n");
  std::exit(2);
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--home") {
      o.home = value();
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--echo") {
      o.echo = true;
    } else if (arg == "--trace-monitor") {
      o.trace_monitor = true;
    } else if (arg == "--encipher-password") {
      o.encipher = true;
    } else if (arg == "--create-database") {
      o.create_database = true;
    } else if (i == 1) {
      o.handle = arg;  // the monitor's handle comes first; anything else there is no handle
    } else if (arg.starts_with("--")) {
      Usage("unknown option " + arg);
    } else {
      // Only the first parameter is the agent's.
      std::fprintf(stderr, "tarnwick: the word \"%s\" after the handle is ignored\n", arg.c_str());
    }
  }
  if (o.home.empty()) {
    const char* env = std::getenv("TARNWICK_HOME");
    o.home = env != nullptr && *env != '\0' ? std::filesystem::path(env) : ProgramFolder();
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    o.headless = true;
  }
  return o;
}

int Encipher(const Options& o) {
  const tarnwick::AgentSettings settings =
      tarnwick::ReadAgentSettings(common::IniFile::Load(o.home / "OpcTarnwick.ini"), o.home);
  const std::string password = tarnwick::ReadPasswordLine("Database password: ");
  std::printf("%s\n", tarnwick::EncipherDatabasePassword(password, settings.base_key).c_str());
  return 0;
}

int CreateDatabase(const Options& o) {
  const tarnwick::AgentSettings settings =
      tarnwick::ReadAgentSettings(common::IniFile::Load(o.home / "OpcTarnwick.ini"), o.home);
  tarnwick::CreateQueueDatabase(
      {.path = settings.base_path,
       .user = settings.base_user,
       .password = tarnwick::DecipherDatabasePassword(settings.base_password, settings.base_key)});
  std::printf("tarnwick: created the queue database %s\n",
              tarnwick::QueueDatabaseName(settings.base_path).c_str());
  return 0;
}

template <typename Application>
int Run(tarnwick::GuardedApplication<Application>& app, const Options& o,
        tarnwick::StopSignalSource& stop_signals, tarnwick::MainWindowView& view,
        tarnwick::MainWindow* window) {
  tarnwick::MainFormOptions form_options;
  form_options.home = o.home;
  form_options.monitor = monitorlink::ParseAgentParameter(o.handle).value_or(0);
  form_options.version = TARNWICK_VERSION;
  form_options.trace_monitor = o.trace_monitor;
  tarnwick::MainForm form(form_options, view);
  app.set_log(&form.log());
  struct Unset {
    tarnwick::GuardedApplication<Application>& app;
    ~Unset() { app.set_log(nullptr); }
  } unset{app};
  if (window != nullptr) {
    window->OnStart([&form](bool down) { form.StartClicked(down); });
    window->OnReload([&form] { form.ReloadClicked(); });
    window->OnSetup([&form] { form.SetupClicked(); });
  }
  // No monitor, or a name the monitor would not register: the agent ends at once,
  // before any window is shown, without a message.
  if (!form.Create()) return 1;
  QObject::connect(&form, &tarnwick::MainForm::Closed, &app, [&app, window] {
    if (window != nullptr) {
      window->AllowClose();
      window->close();
    }
    app.quit();
  });
  QSocketNotifier stop_notifier(stop_signals.descriptor(), QSocketNotifier::Read);
  QObject::connect(&stop_notifier, &QSocketNotifier::activated, &form, [&] {
    const std::string signal_name = stop_signals.Take();
    if (!signal_name.empty()) form.StopRequested(signal_name);
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  try {
    if (o.encipher) return Encipher(o);
    if (o.create_database) return CreateDatabase(o);
    // Before Qt, the database engine or the sender start a thread.
    tarnwick::BlockStopSignals();
    tarnwick::StopSignalSource stop_signals;
    if (o.headless) {
      tarnwick::GuardedApplication<QCoreApplication> app(argc, argv);
      QCoreApplication::setApplicationName(QString::fromStdString(tarnwick::ApplicationTitle()));
      tarnwick::HeadlessView view(o.echo);
      return Run(app, o, stop_signals, view, nullptr);
    }
    tarnwick::GuardedApplication<QApplication> app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(tarnwick::ApplicationTitle()));
    QApplication::setQuitOnLastWindowClosed(false);
    tarnwick::MainWindow window;  // hidden until the monitor asks to see it
    return Run(app, o, stop_signals, window, &window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnwick: %s\n", e.what());
    return 1;
  }
}
