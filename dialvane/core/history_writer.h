#pragma once
// HistoryWriter: turns the job log into what the operator sees and what the archive
// keeps. Every record of the log goes to the high-level console and is appended to the
// current history file in the "Dialvane History" folder, one numbered file
// ("%06lu.mdh") per calendar day, with a date and time stamp at the start of every
// record and its further lines indented under the first.
//
// The log's control bytes: 0x0A ends a line; 0x01 marks that the next line starts a
// new time-stamped record; 0x00 stops the writer; every other byte below 0x20 is
// dropped, so carriage returns never reach the console or the file.
//
// The archive never stops the log: a file that cannot be opened, dated, written or
// closed is reported to the archive error window with the file's name, and archiving
// rests (no file open, the console still fed) until a record starts while that window
// is no longer visible; then the latest file is found and opened again.
//
// One thread (the file manager's) uses a writer.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dialvane/core/file_date.h"
#include "dialvane/core/local_time.h"
#include "dialvane/serial/screen.h"

namespace dialvane {

// The window that tells the operator archiving stopped.
class ArchiveErrorWindow {
 public:
  virtual ~ArchiveErrorWindow() = default;
  // Shows the window with the "(   reason file   )" line, Windows-1251.
  virtual void Show(std::string_view line) = 0;
  virtual bool Visible() = 0;
};

struct HistoryServices {
  Screen* screen = nullptr;                     // the log goes to Console::kHighLevel; required
  ArchiveErrorWindow* archive_error = nullptr;  // required
  // Sends "TimeTick" with the time count of a record's start; may be empty.
  std::function<void(std::uint32_t count)> time_tick;
  // The local time; NowLocal when empty.
  std::function<LocalTime()> now;
  // The day a file was started; CreationDate when empty.
  std::function<std::optional<FileDate>(const std::filesystem::path&)> creation_date;
};

class HistoryWriter {
 public:
  // The history folder is "Dialvane History" directly under `start_directory`, the
  // process's current directory at start.
  HistoryWriter(std::filesystem::path start_directory, HistoryServices services);
  // Closes an open file; the result is not looked at (Close() reports it).
  ~HistoryWriter();

  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Makes the history folder the process's current directory, creating it when it is
  // missing, so that relative file names given later are resolved in it. A folder
  // that cannot be created or entered ends the program (code 1) with a box that names
  // it.
  void EnterFolder();

  // Handles the bytes in order. True when a 0 byte was reached; the bytes after it
  // are not handled. Everything handled is on the console and in the file (or
  // reported as not written) when this returns.
  bool Handle(std::string_view bytes);

  // Closes the history file; false when closing failed. Without an open file: true.
  bool Close();

  // Whether a history file is open, its number, and its full name.
  bool FileOpen() const { return file_ != nullptr; }
  std::uint32_t FileNumber() const { return number_; }
  std::filesystem::path FilePath() const;
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  void StartLine();
  void StartRecord();
  LocalTime Now() const;

  void FindLatestFile();
  void OpenFile();
  // Appends the file bytes gathered so far; a failure is reported. True on success.
  bool WritePending();
  void ReportArchiveError(std::string_view reason_utf8);
  void CloseQuietly();

  const std::filesystem::path folder_;
  HistoryServices services_;

  std::FILE* file_ = nullptr;
  std::uint32_t number_ = 0;
  FileDate created_;
  bool line_start_ = true;
  bool stamp_ = true;
  // The bytes for the file since the last write. Gathered over one Handle call so
  // that a chunk of the log costs one write, and written before the call returns.
  std::string pending_;
};

// The file name of a history file number: six digits with leading zeros and ".mdh".
std::string HistoryFileName(std::uint32_t number);

// The number of a history file name: exactly six ASCII digits followed by ".mdh";
// nullopt for any other name.
std::optional<std::uint32_t> HistoryFileNumber(std::string_view name);

}  // namespace dialvane
