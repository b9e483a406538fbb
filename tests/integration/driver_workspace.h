#pragma once
// A private place for one run of the driver in a test: its link folder, its start
// directory (where "Dialvane History" grows), its port config file, its runtime folder
// (the status file), and the command lines that start it alone or under monitor-sim.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class DriverWorkspace {
 public:
  explicit DriverWorkspace(double time_scale = 1.0) : time_scale_(time_scale) {
    char folder[] = "/tmp/dv-driver-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    root_ = folder;
    // The link folder is left to the programs: they make it private when they create it.
    std::filesystem::create_directories(start_directory());
  }
  ~DriverWorkspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  DriverWorkspace(const DriverWorkspace&) = delete;
  DriverWorkspace& operator=(const DriverWorkspace&) = delete;

  std::filesystem::path link_folder() const { return root_ / "link"; }
  std::filesystem::path start_directory() const { return root_ / "start"; }
  std::filesystem::path history_folder() const { return start_directory() / "Dialvane History"; }
  std::filesystem::path config() const { return root_ / "dialvane.ini"; }
  // The runtime folder a service would get: the driver's status file goes there, not
  // into the runtime folder of the user who runs the tests.
  std::filesystem::path runtime_folder() const { return root_ / "run"; }

  // [Port] Number= and COMn= map entries.
  void WriteConfig(unsigned port_number, const std::vector<std::string>& map_entries) const {
    std::ofstream out(config());
    out << "[Port]\nNumber=" << port_number << "\n\n[PortMap]\n";
    for (const std::string& entry : map_entries)
      out << entry << "\n";
  }
  std::string ReadConfig() const { return ReadFile(config()); }

  // From now on the driver shows its windows, on the display that `display` names
  // (Qt's offscreen platform by default), instead of running headless. The display
  // variables of the test's own environment are not passed on.
  void UseWindows(std::vector<std::string> display = {"QT_QPA_PLATFORM=offscreen"}) {
    windows_ = true;
    display_ = std::move(display);
  }

  std::vector<std::string> Environment() const {
    std::ostringstream scale;
    scale << time_scale_;
    return {"VELMORA_LINK_DIR=" + link_folder().string(), "DIALVANE_TIME_SCALE=" + scale.str(),
            "RUNTIME_DIRECTORY=" + runtime_folder().string()};
  }

  // The driver, headless unless UseWindows was called, started in the start directory;
  // `extra` follows its options.
  std::vector<std::string> DriverCommand(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", start_directory().string()};
    AppendDriver(argv);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // monitor-sim starting the driver, with its steps and options before "--" and
  // `driver_extra` after the driver's own options.
  std::vector<std::string> MonitorCommand(const std::vector<std::string>& monitor_args,
                                          const std::vector<std::string>& driver_extra = {}) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", start_directory().string(),
                                     std::string(DV_BIN_DIR) + "/monitor-sim", "--driver"};
    argv.insert(argv.end(), monitor_args.begin(), monitor_args.end());
    argv.push_back("--");
    if (windows_) argv.push_back("/usr/bin/env");
    AppendDriver(argv);
    argv.insert(argv.end(), driver_extra.begin(), driver_extra.end());
    return argv;
  }

  // The names in the history folder, sorted.
  std::vector<std::string> HistoryFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(history_folder(), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string ReadHistory(const std::string& name) const {
    return ReadFile(history_folder() / name);
  }

  // Polls until `name` holds `text` or `limit` passes; answers the content.
  std::string WaitForHistoryText(const std::string& name, const std::string& text,
                                 std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string content = ReadHistory(name);
      if (content.find(text) != std::string::npos || std::chrono::steady_clock::now() > deadline)
        return content;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // The driver and its own options, after an env command that can take NAME=VALUE words.
  void AppendDriver(std::vector<std::string>& argv) const {
    if (windows_) {
      argv.insert(argv.end(), {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"});
      argv.insert(argv.end(), display_.begin(), display_.end());
    }
    argv.push_back(std::string(DV_BIN_DIR) + "/dialvane");
    if (!windows_) argv.push_back("--headless");
    argv.insert(argv.end(), {"--config", config().string()});
  }

  bool windows_ = false;
  std::vector<std::string> display_;
  double time_scale_;
  std::filesystem::path root_;
};

}  // namespace testing_support
