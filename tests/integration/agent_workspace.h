#pragma once
// A temporary folder for runs of the real agent under monitor-sim: the agent's home
// (OpcTarnwick.ini, TarnwickError.txt, the queue database) and the private link folder
// both programs meet in. It is removed with everything in it at the end.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing_support {

class AgentWorkspace {
 public:
  explicit AgentWorkspace(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    home_ = folder_ / "home";
    std::filesystem::create_directories(home_);
  }
  ~AgentWorkspace() { std::filesystem::remove_all(folder_); }
  AgentWorkspace(const AgentWorkspace&) = delete;
  AgentWorkspace& operator=(const AgentWorkspace&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& home() const { return home_; }
  std::string Path(std::string_view name) const { return (folder_ / name).string(); }

  // The link folder, and the agent's timers scaled by `time_scale`.
  std::vector<std::string> Environment(std::string_view time_scale) const {
    return {"VELMORA_LINK_DIR=" + (folder_ / "link").string(),
            "DIALVANE_TIME_SCALE=" + std::string(time_scale)};
  }

  // A file of `bytes` in the folder, for monitor-sim's sendfile; its path.
  std::string WriteBlock(std::string_view name, const std::vector<uint8_t>& bytes) const {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A monitor-sim step that waits (up to a minute) for the test's go-ahead `name`, and
  // the go-ahead.
  std::string WaitForGo(std::string_view name) const {
    return "wait-file " + Path("go-" + std::string(name)) + " 60000";
  }
  void Go(std::string_view name) const { std::ofstream(Path("go-" + std::string(name))) << "go"; }

  // TarnwickError.txt as the agent wrote it: Windows-1251 bytes.
  std::string ErrorFile() const {
    std::ifstream file(home_ / "TarnwickError.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // monitor-sim --agent MONITOR_OPTIONS -e STEP ... -- tarnwick AGENT_OPTIONS --home HOME
  std::vector<std::string> MonitorSimWithAgent(
      const std::vector<std::string>& steps,
      const std::vector<std::string>& agent_options = {"--headless"},
      const std::vector<std::string>& monitor_options = {}) const {
    std::vector<std::string> args = {std::string(DV_BIN_DIR) + "/monitor-sim", "--agent"};
    args.insert(args.end(), monitor_options.begin(), monitor_options.end());
    for (const std::string& step : steps) {
      args.push_back("-e");
      args.push_back(step);
    }
    args.push_back("--");
    args.push_back(std::string(DV_BIN_DIR) + "/tarnwick");
    args.insert(args.end(), agent_options.begin(), agent_options.end());
    args.push_back("--home");
    args.push_back(home_.string());
    return args;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path home_;
};

}  // namespace tarnwick::testing_support
