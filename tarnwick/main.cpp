// tarnwick: the relay agent between the monitor and the OPC servers.
//
//   tarnwick HANDLE [--home DIR] [--headless] [--echo] [--trace-monitor]
//   tarnwick --encipher-password [--home DIR]
//   tarnwick --create-database [--home DIR]
//   tarnwick --status [--home DIR]
//   tarnwick --help | --version
//
// HANDLE is the monitor's window, as the monitor passes it first; further words that
// are not options of ours are the monitor's business and are passed over. --help,
// --version and a wrong command line are answered before anything is touched. SIGTERM,
// SIGINT and SIGHUP stop the agent (see MainForm::StopRequested). --encipher-password
// reads the password from standard input (without echo on a terminal), so that it
// never stands on a command line. The agent's folder (its
// OpcTarnwick.ini, TarnwickError.txt, GRPHistory and map) is --home, else
// $TARNWICK_HOME, else the folder of the program. Without a display, or with
// --headless, the main window lives in memory; --echo then prints its log lines.
// --create-database makes the queue database, with its schema, where [Base] Path says
// (the agent also makes it on its first start when the file is missing). --status prints
// the status file the agent keeps in its folder (exit 0 while it runs, 3 when not).
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/given_path.h"
#include "common/ini_file.h"
#include "monitorlink/link.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/agent_status.h"
#include "tarnwick/controller/agent_status_report.h"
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

constexpr const char* kIniFileName = "OpcTarnwick.ini";

struct Options {
  std::string handle;
  std::filesystem::path home;
  bool headless = false;
  bool echo = false;
  bool trace_monitor = false;
  bool encipher = false;
  bool create_database = false;
  bool status = false;
};

const common::CommandLineSyntax& CommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "tarnwick",
      .usage =
          "HANDLE [OPTION]...\n"
          "--encipher-password [--home DIR]\n"
          "--create-database [--home DIR]\n"
          "--status [--home DIR]",
      .about =
          "The relay agent: it keeps the monitor's device reports in a Firebird queue\n"
          "database and posts them to the OPC servers of its settings over HTTP(S) until\n"
          "each server acknowledges them. The monitor starts it with its window handle\n"
          "as the first word; further words that are not options are passed over.",
      .options =
          {
              {"--home",
               {},
               "DIR",
               "the agent's folder (OpcTarnwick.ini, TarnwickError.txt)\n"
               "which must exist; without this option $TARNWICK_HOME,\n"
               "else the program's folder"},
              {"--headless", {}, {}, "run without windows (the default without a display)"},
              {"--echo", {}, {}, "headless, print the log lines and state changes"},
              {"--trace-monitor",
               {},
               {},
               "print a line on standard error for every message\nfrom the monitor"},
              {"--encipher-password",
               {},
               {},
               "read the database password from standard input and\n"
               "print it enciphered, for [Base] Password"},
              {"--create-database",
               {},
               {},
               "create the queue database where [Base] Path says,\nthen end"},
              {"--status",
               {},
               {},
               "print the agent's status file (tarnwick.status in its\n"
               "folder), then end: exit 0 while it runs, 3 when not"},
          },
      .epilogue =
          "SIGTERM, SIGINT and SIGHUP stop the agent as the monitor's ExitRequest does.\n"
          "\n"
          "Environment:\n"
          "  TARNWICK_HOME      the agent's folder when --home is not given\n"
          "  VELMORA_LINK_DIR   the folder of the monitor link (else\n"
          "                     $XDG_RUNTIME_DIR/velmora-link, else /tmp/velmora-link-UID)\n"
          "  FIREBIRD_LOCK      the embedded database engine's lock folder\n"
          "  DISPLAY, WAYLAND_DISPLAY\n"
          "                     where the window goes; without either, headless\n",
  };
  return syntax;
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

Options OptionsFrom(const common::CommandLine& line) {
  Options o;
  o.home = line.Value("--home").value_or("");
  o.headless = line.Has("--headless");
  o.echo = line.Has("--echo");
  o.trace_monitor = line.Has("--trace-monitor");
  o.encipher = line.Has("--encipher-password");
  o.create_database = line.Has("--create-database");
  o.status = line.Has("--status");
  // The monitor's handle comes first; the other words are the monitor's business.
  for (std::size_t i = 0; i < line.operands.size(); ++i) {
    if (i == 0) {
      o.handle = line.operands[i];
    } else {
      std::fprintf(stderr, "tarnwick: the word \"%s\" after the handle is ignored\n",
                   line.operands[i].c_str());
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

// The settings for the commands that run without the main form: what the reading
// passed over goes to standard error.
tarnwick::AgentSettings ReadSettings(const Options& o) {
  const std::filesystem::path file = o.home / kIniFileName;
  std::vector<std::string> notes;
  tarnwick::AgentSettings settings =
      tarnwick::ReadAgentSettings(common::IniFile::Load(file), o.home, &notes);
  for (const std::string& note : notes)
    std::fprintf(stderr, "tarnwick: %s: %s\n", file.string().c_str(), note.c_str());
  return settings;
}

int Encipher(const Options& o) {
  const tarnwick::AgentSettings settings = ReadSettings(o);
  const std::string password = tarnwick::ReadPasswordLine("Database password: ");
  std::printf("%s\n", tarnwick::EncipherDatabasePassword(password, settings.base_key).c_str());
  return 0;
}

int CreateDatabase(const Options& o) {
  const tarnwick::AgentSettings settings = ReadSettings(o);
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
  // The command line is answered before anything is touched: no database, no settings,
  // no folder.
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(CommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  if (const std::optional<std::string> home = line->Value("--home")) {
    if (const std::optional<std::string> reason = common::UnreadableFolderReason(*home)) {
      std::fprintf(stderr, "tarnwick: --home %s: %s\n", home->c_str(), reason->c_str());
      return common::kUsageExitCode;
    }
  }
  const Options o = OptionsFrom(*line);
  try {
    if (o.status) return tarnwick::PrintAgentStatus(o.home / tarnwick::kAgentStatusFileName);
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
