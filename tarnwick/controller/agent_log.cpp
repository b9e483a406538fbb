#include "tarnwick/controller/agent_log.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/cp1251.h"

namespace tarnwick {
namespace {

// "hh:nn:ss ": hours 00-23, minutes, seconds, and the blank that separates the text.
std::string MemoTimePrefix(const std::tm& time) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d ", time.tm_hour, time.tm_min, time.tm_sec);
  return prefix;
}

// On Windows the error file carries the date and time in the user's short date and long
// time formats. Our users are on the Russian ones, and Linux has no such per-user
// setting to read, so the file keeps to the Russian form "dd.MM.yyyy hh:mm:ss"
// (hours 00-23) everywhere.
std::string ErrorFileTimeStamp(const std::tm& time) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d", time.tm_mday, time.tm_mon + 1,
                time.tm_year + 1900, time.tm_hour, time.tm_min, time.tm_sec);
  return stamp;
}

// The stream library leaves the reason in errno on the platforms we build for; fall
// back to a plain input/output error where it does not.
std::system_error FileError(int saved_errno, const std::string& what) {
  return std::system_error(saved_errno != 0 ? saved_errno : EIO, std::generic_category(), what);
}

// One line of the file: the date and time, a blank, the text, and CR LF, because the
// file is read with Windows tools as well.
std::string FileLine(const std::tm& time, std::string_view text) {
  std::string line = ErrorFileTimeStamp(time);
  line += ' ';
  line += text;
  line += "\r\n";
  return line;
}

}  // namespace

AgentLog::AgentLog(LogMemo& memo, std::filesystem::path error_file,
                   std::function<bool()> log_button_down, Clock now)
    : memo_(memo),
      error_file_(std::move(error_file)),
      log_button_down_(std::move(log_button_down)),
      now_(std::move(now)) {}

void AgentLog::Log(std::string_view text) {
  if (!log_button_down_()) return;
  const std::tm time = now_();
  const std::string line = MemoTimePrefix(time) + std::string(text);
  AppendToMemo(line, text);
  WriteErrorFileLine(time, line);
}

void AgentLog::LogError(std::string_view text) {
  const std::tm time = now_();
  const std::string line = MemoTimePrefix(time) + std::string(text);
  WriteErrorFileLine(time, line);
  AppendToMemo(line, text);
}

void AgentLog::AppendToErrorFile(std::string_view text) {
  WriteErrorFileLine(now_(), text);
}

void AgentLog::AppendToMemo(const std::string& stamped_line, std::string_view text) {
  if (memo_.LineCount() > kMemoLineLimit) memo_.Clear();
  // An empty text shows as an empty memo line; the error file still gets the time.
  memo_.AppendLine(text.empty() ? std::string() : stamped_line);
}

void AgentLog::WriteErrorFileLine(const std::tm& time, std::string_view text) {
  try {
    std::string lines;
    if (failure_) {
      // On a line of its own: the write that failed may have left part of a line.
      lines = "\r\n" +
              FileLine(time, MemoTimePrefix(time) + "the error file could not be written from " +
                                 failure_->since + " on (" + failure_->reason +
                                 "): " + std::to_string(failure_->lines) +
                                 " lines are missing here; they went to " + fallback_where_);
    }
    lines += FileLine(time, text);
    Append(lines);
    failure_.reset();
  } catch (const std::system_error& error) {
    if (!fallback_) throw;
    if (!failure_) {
      failure_ = FileFailure{ErrorFileTimeStamp(time), error.code().message()};
      fallback_(common::Utf8ToCp1251(error.what()));
    }
    ++failure_->lines;
    fallback_(text);
  }
}

void AgentLog::Append(const std::string& bytes) {
  errno = 0;
  std::ofstream file(error_file_, std::ios::binary | std::ios::app);
  if (!file.is_open()) {
    throw FileError(errno, "cannot open the error file " + error_file_.string());
  }
  errno = 0;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (file.fail()) {
    throw FileError(errno, "cannot write to the error file " + error_file_.string());
  }
}

}  // namespace tarnwick
