/*
 * Builds the windowed front end on Qt. OpenWindowedFrontEnd picks a display platform from the
 * environment, creates the QApplication, and returns nullptr when only the minimal platform
 * opened. WindowedFrontEnd expects Build before Start, because Start uses the main window and stop
 * event that Build sets. RunMessageLoop then returns the code DeferredQuit stored, and AfterLoop
 * saves the snapshot, hides every window and stops the link while still running Qt events.
 */
#include "dialvane/ui/windowed_front_end.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <QApplication>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include "common/ini_file.h"
#include "dialvane/driver/driver_state.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/driver/operator_input.h"
#include "dialvane/driver/terminal_echo.h"
#include "dialvane/ui/archive_error_dialog.h"
#include "dialvane/ui/aux_menu.h"
#include "dialvane/ui/boxes.h"
#include "dialvane/ui/exit_dialog.h"
#include "dialvane/ui/low_level_window.h"
#include "dialvane/ui/main_dialog.h"
#include "dialvane/ui/program_icon.h"
#include "dialvane/ui/qt_ui_thread.h"
#include "dialvane/ui/suspend_inhibitor.h"
#include "dialvane/ui/window_screen.h"

namespace dialvane::ui {
namespace {

// The platform that stands for "no display" when the real one cannot be opened.
constexpr const char* kNoDisplayPlatform = "minimal";

// The subscriber of the low-level console's two test SMS: [LowLevel] TestSmsNumber= of
// the config file. It becomes part of an AT command line, so only a number is taken.
std::string TestSmsNumber(const PortConfig& config) {
  constexpr const char* kDefault = "+79000000000";
  std::string number = kDefault;
  // A config file that cannot be loaded or read falls back to the default number.
  try {
    number = common::IniFile::Load(config.path()).GetString("LowLevel", "TestSmsNumber", kDefault);
  } catch (const std::exception&) {
    return kDefault;
  }
  // An AuxMenu is built only to test the number: its constructor throws invalid_argument for one
  // it rejects, and the menu itself is discarded.
  try {
    AuxMenu(number);
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr,
                 "Dialvane: [LowLevel] TestSmsNumber=%s is not a subscriber number; "
                 "the test SMS go to %s\n",
                 number.c_str(), kDefault);
    return kDefault;
  }
  return number;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so DISPLAY= behaves like no DISPLAY at all.
  return value != nullptr && *value != '\0';
}

class WindowedFrontEnd final : public FrontEnd {
 public:
  explicit WindowedFrontEnd(std::unique_ptr<QApplication> application)
      : application_(std::move(application)) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // With this off, hiding or closing every window leaves the event loop running.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());
    InstallBoxes(ui_);
  }

  void Build(const FrontEndParts& parts) override {
    DriverState& state = parts.state;
    if (parts.options.snapshot) {
      // Before the history writer moves the current folder.
      std::error_code error;
      // On failure this overload returns an empty path, which is still stored.
      snapshot_ = std::filesystem::absolute(*parts.options.snapshot, error);
    }
    // A negative original_output means there is no saved output descriptor, so no echo is made.
    if (parts.options.echo && parts.original_output >= 0) {
      echo_ = std::make_unique<TerminalEcho>(parts.original_output);
      echo_screen_ = std::make_unique<MemoryScreen>(nullptr, HighLevelLinesTo(*echo_));
    }
    stop_jobs_ = &state.stop_jobs;
    // The order matters: MainDialog takes the low-level window and the exit dialog, so both must
    // exist first, and the WindowScreen needs the consoles of both windows.
    exit_dialog_ = std::make_unique<ExitDialog>(state.local_exit, state.stop_jobs);
    low_level_ = std::make_unique<LowLevelWindow>(ui_, state, TestSmsNumber(parts.config));
    archive_error_ = std::make_unique<ArchiveErrorDialog>(ui_);
    main_window_ =
        std::make_unique<MainDialog>(ui_, state, parts.config, *low_level_, *exit_dialog_);
    screen_ = std::make_unique<WindowScreen>(main_window_->console(), low_level_->console(),
                                             echo_screen_.get());
    // The controls are registered here, while Build runs and before any worker can send to them.
    screen_->RegisterControl(kLowLevelFrame, low_level_->frame_window());
    screen_->RegisterControl(kLowLevelStatus, low_level_->status_window());
    inhibitor_ = std::make_unique<SuspendInhibitor>();
    // The link starts serving only after every window and the screen exist.
    main_window_->link().Serve();
  }

  MessageWindow& MainWindow() override { return *main_window_; }
  Screen& WorkerScreen() override { return *screen_; }
  ArchiveErrorWindow& ArchiveError() override { return *archive_error_; }

  void Start(bool standalone) override {
    // Exit signals are watched in every mode; the windows and the tray appear only when
    // standalone.
    WatchExitSignals(*main_window_, *stop_jobs_);
    if (!standalone) return;
    // Without a system tray, the main window is set to minimize on close in place of the tray
    // icon.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      tray_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
      tray_->setToolTip("Dialvane");
      QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                       [this](QSystemTrayIcon::ActivationReason reason) {
                         // A click or a context-menu request brings the main window forward; other
                         // activations are ignored.
                         if (reason == QSystemTrayIcon::Trigger ||
                             reason == QSystemTrayIcon::Context) {
                           main_window_->ShowInFront();
                         }
                       });
      tray_->show();
    } else {
      main_window_->set_close_minimizes(true);
    }
    main_window_->ShowInFront();
  }

  std::uintptr_t RunMessageLoop() override {
    // The value exec returns is ignored; the exit code is the one DeferredQuit stored.
    QApplication::exec();
    return main_window_->deferred_quit().code();
  }

  void AfterLoop() override {
    // The snapshot comes first, while the main window is still shown, because SaveSnapshot skips a
    // hidden window.
    SaveSnapshot();
    if (tray_) tray_->hide();
    exit_dialog_->hide();
    low_level_->hide();
    archive_error_->hide();
    main_window_->hide();
    // A quit still pending is cancelled so its timer cannot fire during the event processing
    // below.
    main_window_->deferred_quit().Cancel();
    // StopServing gets a callback that runs pending Qt events while the link stops.
    main_window_->link().StopServing([] { QCoreApplication::processEvents(); });
    // The echo is flushed last, after all other output of the loop.
    if (echo_) echo_->Flush();
  }

 private:
  void SaveSnapshot() {
    // With no path set, or with the main window not shown, no snapshot is taken.
    if (!snapshot_ || !main_window_->isVisible()) return;
    if (!main_window_->grab().save(QString::fromStdString(snapshot_->string()), "PNG"))
      std::fprintf(stderr, "Dialvane: cannot save the snapshot %s\n", snapshot_->c_str());
  }

  // The application is declared first and so destroyed last, after every widget, the tray icon and
  // the UI thread that use it.
  std::unique_ptr<QApplication> application_;
  QtUiThread ui_;
  std::unique_ptr<TerminalEcho> echo_;
  std::unique_ptr<MemoryScreen> echo_screen_;
  CEvent* stop_jobs_ = nullptr;  // set by a stop signal: the running job ends early
  std::unique_ptr<ExitDialog> exit_dialog_;
  std::unique_ptr<LowLevelWindow> low_level_;
  std::unique_ptr<MainDialog> main_window_;
  std::unique_ptr<WindowScreen> screen_;
  std::unique_ptr<SuspendInhibitor> inhibitor_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<ArchiveErrorDialog> archive_error_;
  std::optional<std::filesystem::path> snapshot_;
};

}  // namespace

std::unique_ptr<FrontEnd> OpenWindowedFrontEnd(int& argc, char** argv) {
  // A QT_QPA_PLATFORM already set is left alone and is not tested for the minimal platform below.
  const bool chosen = Set("QT_QPA_PLATFORM");
  if (!chosen) {
    if (Set("WAYLAND_DISPLAY")) {
      // Each list ends with minimal, so Qt still starts when the display cannot be opened, and the
      // check after the QApplication can tell.
      qputenv("QT_QPA_PLATFORM", "wayland;xcb;minimal");
    } else if (Set("DISPLAY")) {
      qputenv("QT_QPA_PLATFORM", "xcb;minimal");
    } else {
      std::fputs("Dialvane: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                 "running headless\n", stderr);
      return nullptr;
    }
  }
  auto application = std::make_unique<QApplication>(argc, argv);
  // Only a list set here can fall through to minimal. The application is destroyed and the
  // variable removed so the headless run starts without it.
  if (!chosen && QGuiApplication::platformName() == kNoDisplayPlatform) {
    std::fputs("Dialvane: the display cannot be opened; running headless\n", stderr);
    application.reset();
    qunsetenv("QT_QPA_PLATFORM");
    return nullptr;
  }
  return std::make_unique<WindowedFrontEnd>(std::move(application));
}

}  // namespace dialvane::ui
