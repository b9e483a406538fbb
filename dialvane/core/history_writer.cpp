#include "dialvane/core/history_writer.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "common/cp1251.h"
#include "common/fatal.h"

namespace dialvane {
namespace {

constexpr char kFolderName[] = "Dialvane History";

// A continuation line starts under the text of the record's first line: the stamp is
// 25 characters wide in the file, "\n\n>>>  " leaves 5 on the console.
constexpr std::string_view kFileIndent = "                         ";
constexpr std::string_view kConsoleIndent = "     ";
constexpr std::string_view kConsoleRecordStart = "\n\n>>>  ";

// The reasons of the archive error window, in UTF-8 here.
constexpr std::string_view kWriteError = "Ошибка записи в файл";
constexpr std::string_view kCloseError = "Ошибка закрытия файла";
constexpr std::string_view kOpenError = "Ошибка открытия файла";
constexpr std::string_view kDateError = "Ошибка получения даты создания файла";

[[noreturn]] void FolderBox(std::string_view text_utf8, const std::filesystem::path& folder) {
  std::string text(text_utf8);
  text += '<';
  text += folder.string();
  text += '>';
  common::Fatal(common::Utf8ToCp1251(text).c_str());
}

std::filesystem::path FolderUnder(const std::filesystem::path& start_directory) {
  try {
    return start_directory / kFolderName;
  } catch (const std::bad_alloc&) {
    common::Fatal("TargetDirectoryFullName buffer allocating failure");
  }
}

std::string Stamp(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "\n\n%02u/%02u/%02u  %02u:%02u:%02u  >>>  ",
                static_cast<unsigned>(t.day), static_cast<unsigned>(t.month),
                static_cast<unsigned>(t.year % 100), static_cast<unsigned>(t.hour),
                static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
  return text;
}

}  // namespace

std::string HistoryFileName(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06" PRIu32 ".mdh", number);
  return name;
}

std::optional<std::uint32_t> HistoryFileNumber(std::string_view name) {
  constexpr std::string_view kExtension = ".mdh";
  constexpr std::size_t kDigits = 6;
  if (name.size() != kDigits + kExtension.size() || name.substr(kDigits) != kExtension)
    return std::nullopt;
  std::uint32_t number = 0;
  for (const char c : name.substr(0, kDigits)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return number;
}

HistoryWriter::HistoryWriter(std::filesystem::path start_directory, HistoryServices services)
    : folder_(FolderUnder(start_directory)), services_(std::move(services)) {}

HistoryWriter::~HistoryWriter() {
  CloseQuietly();
}

void HistoryWriter::EnterFolder() {
  std::error_code error;
  std::filesystem::current_path(folder_, error);
  if (!error) return;
  if (error == std::errc::no_such_file_or_directory) {
    std::error_code create_error;
    // false without an error: someone else made it meanwhile, which is as good.
    if (!std::filesystem::create_directory(folder_, create_error) && create_error)
      FolderBox("Ошибка: не удаётся создать католог ", folder_);
    std::filesystem::current_path(folder_, error);
  }
  if (error) FolderBox("Ошибка: не удаётся войти в католог ", folder_);
}

bool HistoryWriter::Handle(std::string_view bytes) {
  bool stopped = false;
  for (const char character : bytes) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte == 0x00) {
      stopped = true;
      break;
    }
    if (byte == 0x01) {
      stamp_ = true;
      continue;
    }
    if (byte >= 0x20) {
      if (line_start_) StartLine();
      line_start_ = false;
    } else if (byte == '\n') {
      line_start_ = true;
    } else {
      continue;
    }
    services_.screen->WriteCharacter(Console::kHighLevel, character);
    if (file_ != nullptr) pending_.push_back(character);
  }
  WritePending();
  return stopped;
}

bool HistoryWriter::Close() {
  if (file_ == nullptr) return true;
  const bool written = pending_.empty() ||
                       std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
  pending_.clear();
  std::FILE* file = std::exchange(file_, nullptr);
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

std::filesystem::path HistoryWriter::FilePath() const {
  try {
    return folder_ / HistoryFileName(number_);
  } catch (const std::bad_alloc&) {
    common::Fatal("TargetFileFullName buffer allocating failure");
  }
}

void HistoryWriter::StartLine() {
  const bool stamp = std::exchange(stamp_, false);
  if (stamp) {
    StartRecord();
    return;
  }
  services_.screen->WriteText(Console::kHighLevel, kConsoleIndent);
  if (file_ != nullptr) pending_ += kFileIndent;
}

void HistoryWriter::StartRecord() {
  const LocalTime now = Now();
  if (services_.time_tick) services_.time_tick(TimeTickCount(now));
  services_.screen->WriteText(Console::kHighLevel, kConsoleRecordStart);

  if (file_ == nullptr && !services_.archive_error->Visible()) {
    FindLatestFile();
    OpenFile();
  }
  if (file_ == nullptr) return;

  if (FileDate{now.year, now.month, now.day} != created_) {
    // The previous day's lines go into the previous day's file.
    if (!WritePending()) return;
    if (std::fclose(std::exchange(file_, nullptr)) != 0) {
      ReportArchiveError(kCloseError);
      return;
    }
    ++number_;
    OpenFile();
    if (file_ == nullptr) return;
  }
  pending_ += Stamp(now);
}

LocalTime HistoryWriter::Now() const {
  return services_.now ? services_.now() : NowLocal();
}

void HistoryWriter::FindLatestFile() {
  namespace fs = std::filesystem;
  number_ = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder_, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    std::error_code type_error;
    if (entry->is_directory(type_error)) continue;
    const std::optional<std::uint32_t> number =
        HistoryFileNumber(entry->path().filename().string());
    if (number && *number > number_) number_ = *number;
  }
  // A missing folder holds no history file: the open that follows reports it, and
  // archiving resumes once the folder is back.
  if (error && error != std::errc::no_such_file_or_directory)
    common::Fatal("DataBase opening failure #3");
}

void HistoryWriter::OpenFile() {
  const std::filesystem::path path = FilePath();
  // Binary append, so that every line feed is one 0x0A byte on any platform.
  std::FILE* file = std::fopen(path.string().c_str(), "ab+");
  if (file == nullptr) {
    ReportArchiveError(kOpenError);
    return;
  }
  if (std::setvbuf(file, nullptr, _IONBF, 0) != 0) common::Fatal("Target File unbuffering failure");
  file_ = file;
  const auto created = services_.creation_date ? services_.creation_date(path) : CreationDate(path);
  if (!created) {
    ReportArchiveError(kDateError);
    return;
  }
  created_ = *created;
}

bool HistoryWriter::WritePending() {
  if (file_ == nullptr || pending_.empty()) {
    pending_.clear();
    return true;
  }
  const bool written = std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
  pending_.clear();
  if (!written) ReportArchiveError(kWriteError);
  return written;
}

void HistoryWriter::ReportArchiveError(std::string_view reason_utf8) {
  CloseQuietly();
  std::string line = "(   ";
  line += common::Utf8ToCp1251(reason_utf8);
  line += ' ';
  line += HistoryFileName(number_);
  line += "   )";
  services_.archive_error->Show(line);
}

void HistoryWriter::CloseQuietly() {
  pending_.clear();
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

}  // namespace dialvane
