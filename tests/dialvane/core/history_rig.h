#pragma once
// A history writer in a private temporary start directory, with a console whose bytes
// are recorded, an archive error window that records what it is shown, and a calendar
// the test sets: the local time the writer sees and the birth dates of the files.

#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/core/file_date.h"
#include "dialvane/core/history_writer.h"
#include "dialvane/core/local_time.h"
#include "dialvane/driver/memory_screen.h"

namespace dialvane::testing {

namespace fs = std::filesystem;

inline FileDate DateOf(const LocalTime& t) {
  return FileDate{t.year, t.month, t.day};
}

class RecordingArchiveWindow final : public ArchiveErrorWindow {
 public:
  void Show(std::string_view line) override {
    lines.emplace_back(line);
    visible = true;
  }
  bool Visible() override { return visible; }

  std::vector<std::string> lines;
  bool visible = false;
};

// The local time the writer sees, and the day each file was born. A file the test did
// not date is born on the day it is first asked about, as a file the writer creates.
class FakeCalendar {
 public:
  LocalTime Now() {
    if (!upcoming.empty()) {
      now = upcoming.front();
      upcoming.pop_front();
    }
    return now;
  }

  std::optional<FileDate> BirthOf(const fs::path& file) {
    const std::string name = file.filename().string();
    if (undatable.count(name) != 0) return std::nullopt;
    return births.try_emplace(name, DateOf(now)).first->second;
  }

  LocalTime now{2026, 3, 15, 10, 20, 30};
  std::deque<LocalTime> upcoming;  // each call of Now takes the next one, if any
  std::map<std::string, FileDate> births;
  std::set<std::string> undatable;
};

class HistoryRig {
 public:
  HistoryRig()
      : saved_directory_(fs::current_path()), screen_([this](Console console, char c) {
          std::lock_guard lock(echo_mutex_);
          (console == Console::kHighLevel ? high_level_ : low_level_) += c;
        }) {
    std::string pattern = (fs::temp_directory_path() / "history-test-XXXXXX").string();
    temp_ = ::mkdtemp(pattern.data());
    start_ = temp_ / "start";
    fs::create_directory(start_);
    folder_ = start_ / "Dialvane History";

    HistoryServices services;
    services.screen = &screen_;
    services.archive_error = &window;
    services.time_tick = [this](std::uint32_t count) { ticks.push_back(count); };
    services.now = [this] { return calendar.Now(); };
    services.creation_date = [this](const fs::path& file) { return calendar.BirthOf(file); };
    writer = std::make_unique<HistoryWriter>(start_, std::move(services));
  }

  ~HistoryRig() {
    writer.reset();
    std::error_code ignored;
    fs::current_path(saved_directory_, ignored);
    fs::remove_all(temp_, ignored);
  }

  HistoryRig(const HistoryRig&) = delete;
  HistoryRig& operator=(const HistoryRig&) = delete;

  const fs::path& start() const { return start_; }
  const fs::path& folder() const { return folder_; }
  MemoryScreen& screen() { return screen_; }

  // Every byte the consoles were given, control bytes included.
  std::string HighLevelBytes() {
    std::lock_guard lock(echo_mutex_);
    return high_level_;
  }
  std::string LowLevelBytes() {
    std::lock_guard lock(echo_mutex_);
    return low_level_;
  }

  // A history folder entry made before the writer looks: a file with a birth date and
  // text, or a directory.
  void PutFile(const std::string& name, const FileDate& born, const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / name, std::ios::binary) << text;
    calendar.births[name] = born;
  }
  void PutDirectory(const std::string& name) { fs::create_directories(folder_ / name); }

  std::string FileText(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    if (!fs::exists(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }

  FakeCalendar calendar;
  RecordingArchiveWindow window;
  std::vector<std::uint32_t> ticks;
  std::unique_ptr<HistoryWriter> writer;

 private:
  fs::path saved_directory_;
  fs::path temp_;
  fs::path start_;
  fs::path folder_;
  std::mutex echo_mutex_;
  std::string high_level_;
  std::string low_level_;
  MemoryScreen screen_;
};

}  // namespace dialvane::testing
