#include "tarnwick/relay/history_import.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "common/cp1251.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/records/grp_history_file.h"
#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/relay/file_start.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/uplink/device_messages.h"

namespace tarnwick {
namespace {

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// The log's texts; UTF-8 here, Windows-1251 in the log.
constexpr std::string_view kProcessingText =
    "Обрабатываем сообщение о получении истории суточных измерений";
constexpr std::string_view kLoadingText =
    "Загружаем историю суточных измерений контроллера %d из файла %s";
constexpr std::string_view kReadText = "прочитано ";
constexpr std::string_view kSendHistoryText = "история сут. измерений";

// kLoadingText with its "%d" and "%s" filled in (the name as the monitor sent it).
std::string LoadingLine(int32_t controller_id, const std::string& file_name) {
  std::string text = Cp1251(kLoadingText);
  text.replace(text.find("%d"), 2, std::to_string(controller_id));
  text.replace(text.find("%s"), 2, file_name);
  return text;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

HistoryImport::HistoryImport(const std::vector<std::string>& servers, HistoryStore& store,
                             MessageSender& sender, LogSink& log, std::filesystem::path folder)
    : servers_(servers), store_(store), sender_(sender), log_(log), folder_(std::move(folder)) {}

void HistoryImport::Import(std::span<const uint8_t> block) {
  const GrpHistoryNotice notice(block);
  const std::string file_name = notice.file_name();
  log_.Log(Cp1251(kProcessingText));
  log_.Log(LoadingLine(notice.controller_id(), file_name));
  // The name comes from outside: it may name a file in the history folder and nothing
  // else.
  if (!IsPlainFileName(file_name)) {
    log_.LogError("GRP history: the file name \"" + file_name + "\" is refused: it must name " +
                  "a file directly inside " + Cp1251(folder_.string()) + "; nothing stored");
    return;
  }
  // File names on this system are UTF-8; the monitor's texts are Windows-1251.
  const std::filesystem::path path = folder_ / common::Cp1251ToUtf8(file_name);
  log_.Log(Cp1251(path.string()));

  FileStart start;
  try {
    start = ReadFileStart(path, GrpHistoryFile::kSize);
  } catch (const std::exception& e) {
    log_.LogError("GRP history: " + Cp1251(e.what()) + "; nothing stored");
    return;
  }
  log_.Log(Cp1251(kReadText) + std::to_string(start.bytes.size()));
  if (start.bytes.size() < GrpHistoryFile::kSize) {
    log_.LogError("GRP history: " + Cp1251(path.string()) + " holds " +
                  std::to_string(start.bytes.size()) + " bytes, a day's history " +
                  std::to_string(GrpHistoryFile::kSize) + "; nothing stored");
    return;
  }
  if (start.longer) {
    log_.LogError("GRP history: " + Cp1251(path.string()) + " is longer than " +
                  std::to_string(GrpHistoryFile::kSize) + " bytes; only its first " +
                  std::to_string(GrpHistoryFile::kSize) + " are read");
  }

  const GrpHistoryFile file(start.bytes);
  const bool end_of_day = IsEndOfDayFileName(file_name);
  const int32_t controller_id = file.controller_id();
  const DateTime day_time = DecodeDeviceTime(file.day_seconds());
  const int32_t row = store_.NextHistId(controller_id);
  for (const std::string& server : servers_) {
    for (int channel = 1; channel <= GrpHistoryFile::kChannels; ++channel) {
      if (!file.channel(channel).enabled) continue;
      std::vector<uint8_t> bytes(GrpHistoryRecord::kSize, 0);
      GrpHistoryRecord record(bytes);
      FillHistoryChannel(file, channel, end_of_day, record);
      log_.Log("HistoryToBD Channel=" + std::to_string(channel) +
               "   deviceID=" + std::to_string(controller_id));
      store_.StoreHist(bytes, row, channel, controller_id, day_time);
      sender_.Enqueue(HistoryMessage(server, kDeviceMessageName, record));
    }
  }
}

void HistoryImport::SendHistory() {
  log_.LogError(Cp1251(kSendHistoryText));
  std::vector<std::vector<uint8_t>> rows = store_.UnsentHistory();
  log_.Log(" readH.RecordCount  " + std::to_string(rows.size()));
  for (std::vector<uint8_t>& bytes : rows) {
    const GrpHistoryRecord record(bytes);
    for (const std::string& server : servers_) {
      log_.Log(Cp1251("из БД kitp id=") + std::to_string(record.controller_id()) + " kanal=" +
               std::to_string(record.part()) + " " + record.org() + "  " + record.channel_name());
      sender_.Enqueue(HistoryMessage(server, kDeviceMessageName, record));
    }
  }
}

bool TakeHistoryPending(std::atomic<int>& pending) {
  int expected = 1;
  return pending.compare_exchange_strong(expected, 0);
}

}  // namespace tarnwick
