#pragma once
// The one Qt application of a test program of the windows, on the platform the test
// names (offscreen under ctest), and where tests save their screenshots.

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QStyleFactory>
#include <QWidget>

#include "dialvane/sync/ui_thread.h"

namespace dialvane::ui::testing {

inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    auto* app = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return app;
  }();
  return *application;
}

// Runs `work` on a thread of its own, as a worker of the driver, while this thread runs
// the windows' loop; returns once the work is done and the loop has handled what it sent.
inline void OnWorkerThread(UiThread& ui, const std::function<void()>& work) {
  QEventLoop loop;
  std::thread worker([&] {
    work();
    ui.Post([&loop] { loop.quit(); });
  });
  loop.exec();
  worker.join();
}

// Saves `widget` as build/screenshots/NAME.png for a person to look at; answers the path.
inline std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name) {
  const std::filesystem::path folder = DV_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (name + ".png");
  widget.grab().save(QString::fromStdString(file.string()), "PNG");
  return file;
}

}  // namespace dialvane::ui::testing
