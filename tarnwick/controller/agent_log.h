#pragma once
// The agent's two logs: the memo of the main window, and "TarnwickError.txt" beside the
// program, a file that only ever grows. `Log` is for ordinary lines and shows them only
// while the log button is down; `LogError` always does. Texts are Windows-1251 bytes
// and pass through unchanged.

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/controller/local_time.h"
#include "tarnwick/store/log_sink.h"

namespace tarnwick {

inline constexpr const char* kErrorFileName = "TarnwickError.txt";

// The memo is cleared, not trimmed, when a line is to be added while it holds more
// than this many lines.
inline constexpr int kMemoLineLimit = 512;

// The visible log of the main window. Lines are Windows-1251 bytes; a memo that shows
// them converts them itself.
class LogMemo {
 public:
  virtual ~LogMemo() = default;
  virtual int LineCount() const = 0;
  virtual void Clear() = 0;
  virtual void AppendLine(const std::string& text) = 0;
};

class AgentLog : public LogSink {
 public:
  using Clock = std::function<std::tm()>;

  // `error_file` is the full path of the error file; `log_button_down` tells whether
  // ordinary lines are wanted; `now` gives the local date and time.
  AgentLog(LogMemo& memo, std::filesystem::path error_file, std::function<bool()> log_button_down,
           Clock now = LocalTimeNow);

  // While the log button is down: "hh:nn:ss " + text to the memo, then the same line
  // to the error file. Otherwise nothing.
  void Log(std::string_view text) override;

  // Always: "hh:nn:ss " + text to the error file first, then to the memo.
  void LogError(std::string_view text) override;

  // One line of the error file: the date and time, a blank, then `text` as given.
  // Opens the file for appending (creating it) and closes it again, so a file that is
  // renamed or removed in the meantime is simply started afresh. Throws
  // std::system_error when the file cannot be opened or written.
  void AppendToErrorFile(std::string_view text);

  const std::filesystem::path& error_file() const { return error_file_; }

  // Where the lines go that the error file cannot take (a full disk, a file that may
  // not be written), named `where` for the operator. With a fallback, Log, LogError and
  // AppendToErrorFile do not throw for the file: the fallback gets the file's error
  // once, then each line the file did not take, and the memo shows the lines as
  // always. The first line the file takes again is preceded by one that says since
  // when and why lines are missing from it, how many, and where they went. Without a
  // fallback those calls throw as described above. Texts are Windows-1251.
  void set_fallback(std::string where, std::function<void(std::string_view text)> fallback) {
    fallback_where_ = std::move(where);
    fallback_ = std::move(fallback);
  }

 private:
  // The error file's failure while lines go to the fallback.
  struct FileFailure {
    std::string since;   // the error file's time stamp of the first line missed
    std::string reason;  // the system's
    size_t lines = 0;    // missed so far
  };

  void AppendToMemo(const std::string& stamped_line, std::string_view text);
  void WriteErrorFileLine(const std::tm& time, std::string_view text);
  // Appends `bytes` to the error file, or throws std::system_error.
  void Append(const std::string& bytes);

  LogMemo& memo_;
  std::filesystem::path error_file_;
  std::function<bool()> log_button_down_;
  Clock now_;
  std::string fallback_where_;
  std::function<void(std::string_view)> fallback_;
  std::optional<FileFailure> failure_;
};

}  // namespace tarnwick
