#include "tarnwick/relay/report_processor.h"

#include <algorithm>
#include <stdexcept>

#include "common/cp1251.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/state_flags.h"
#include "tarnwick/uplink/device_messages.h"

namespace tarnwick {
namespace {

// The log lines of a controller class (UTF-8 here, Windows-1251 in the log). The change
// line is prefix + name + before_org + ORG + before_unique_id + UNIQUEID.
struct ControllerTexts {
  std::string_view processing;  // one "%s": the reason's name
  std::string_view failed;
  std::string_view change_prefix;
  std::string_view before_org;
  std::string_view before_unique_id;
};

constexpr ControllerTexts kGrpTexts{
    "Обрабатываем сообщение с информацией о контроллере КИТП (Reason: %s)",
    "При добавлении устройства КИТП произошла ошибка",
    "изменение ГРП   name=",
    " ",
    "  UNICID=",
};
constexpr ControllerTexts kBipTexts{
    "Обрабатываем сообщение с информацией о контроллере БИП (Reason: %s)",
    "При добавлении устройства БИП произошла ошибка",
    "изменение BIP ",
    " ORG=",
    " UNICID=",
};
constexpr ControllerTexts kTizTexts{
    "Обрабатываем сообщение с информацией о контроллере ТИЗ (Reason: %s)",
    "При добавлении устройства ТИЗ произошла ошибка",
    "изменение ТИЗ ",
    " ORG=",
    " UNICID=",
};

const ControllerTexts& TextsOf(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kBip:
      return kBipTexts;
    case DeviceClass::kTiz:
      return kTizTexts;
    default:
      return kGrpTexts;
  }
}

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// `format` with its one "%s" replaced by `argument` (already Windows-1251).
std::string FormatWith(std::string_view format, const std::string& argument) {
  std::string text = Cp1251(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

size_t ListRecordSize(DeviceClass device_class) {
  if (device_class == DeviceClass::kSkz) return SkzStationRecord::kSize;
  return ControllerLayoutOf(device_class).size;
}

}  // namespace

ReportProcessor::ReportProcessor(const std::vector<std::string>& servers, QueueStore& store,
                                 MessageSender& sender, LogSink& log,
                                 DialErrorList& skz_dial_errors, DialErrorList& grp_dial_errors)
    : servers_(servers),
      store_(store),
      sender_(sender),
      log_(log),
      skz_dial_errors_(skz_dial_errors),
      grp_dial_errors_(grp_dial_errors) {}

void ReportProcessor::DeviceList(DeviceClass device_class, std::span<const uint8_t> records) {
  const size_t record_size = ListRecordSize(device_class);
  const size_t count = records.size() / record_size;
  if (count == 0) return;
  const std::span<const uint8_t> whole = records.first(count * record_size);
  if (device_class == DeviceClass::kSkz) {
    StoreStationList(whole, count);
  } else {
    StoreControllerList(device_class, whole, count);
  }
  Resend(device_class);
}

void ReportProcessor::StoreStationList(std::span<const uint8_t> records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    StationInfoBytes bytes = BuildListStationBlock(
        records.subspan(i * SkzStationRecord::kSize, SkzStationRecord::kSize));
    const StationInfoBlock block(bytes);
    for (const std::string& server : servers_) {
      store_.InsertSkz(block, server, RowTip::kList, true);
    }
  }
}

void ReportProcessor::StoreControllerList(DeviceClass device_class,
                                          std::span<const uint8_t> records, size_t count) {
  const size_t size = ControllerLayoutOf(device_class).size;
  for (size_t i = 0; i < count; ++i) {
    const auto source = records.subspan(i * size, size);
    std::vector<uint8_t> record(source.begin(), source.end());
    for (const std::string& server : servers_) {
      InsertController(device_class, record, server, RowTip::kList, kReasonAddDevice, true);
    }
  }
}

void ReportProcessor::StationInfo(StationInfoSpan data) {
  StationInfoBytes bytes;
  std::copy(data.begin(), data.end(), bytes.begin());
  const StationInfoBlock block(bytes);
  const DeviceInfoHeader header = block.header();
  const SkzStationRecord station = block.station();

  if (header.error_flag() != 0) {
    log_.Log(Cp1251("Ошибочное сообщение с информацией о станции СКЗ"));
    return;
  }
  const int32_t reason = header.reason();
  if (reason == kReasonGetDeviceInfo || station.skip_marked()) return;

  for (const std::string& server : servers_) {
    log_.Log(Cp1251("изменение СКЗ stationName= ") + station.name() + Cp1251("  причина: ") +
             ReasonName(reason) + " reason " + std::to_string(reason));
    // The dial-error list changes inside this loop, so a new dial error is stored and
    // sent for the first server only; the later servers find it already reported.
    if (reason == kReasonDeviceStateChanged && !PassSkzDialError(station)) continue;
    store_.InsertSkz(block, server, RowTip::kSingleReport, false);
    sender_.Enqueue(ReportMessage(server, DeviceClass::kSkz, reason, block.bytes()));
  }
}

bool ReportProcessor::PassSkzDialError(const SkzStationRecord& station) {
  const SkzStates states = DecodeSkzStateFlags(station.state_flags());
  const DialErrorEntry current{station.station_id(), states, station.offset441_nonzero()};
  if (!HasDialError(states)) {
    skz_dial_errors_.RemoveFirst(current.id);
    return true;
  }
  log_.Log(Cp1251("ошибка дозвона   "));
  if (SkzDialErrorAlreadyReported(skz_dial_errors_, current)) return false;
  skz_dial_errors_.RemoveFirst(current.id);
  skz_dial_errors_.Add(current);
  return true;
}

void ReportProcessor::ControllerInfo(DeviceClass device_class, ControllerInfoSpan data) {
  ControllerReportBytes bytes;
  std::copy(data.begin(), data.end(), bytes.begin());
  const ControllerReport report(bytes);
  const DeviceInfoHeader header = report.header();
  const ControllerTexts& texts = TextsOf(device_class);
  const ControllerLayout& layout = ControllerLayoutOf(device_class);
  const int32_t reason = header.reason();

  log_.Log(FormatWith(texts.processing, ReasonName(reason)));
  if (header.error_flag() != 0) {
    log_.Log(Cp1251(texts.failed));
    return;
  }

  for (const std::string& server : servers_) {
    // As for stations: the list changes inside the loop, so a new dial error reaches
    // the first server only.
    if (device_class == DeviceClass::kGrp && reason == kReasonDeviceStateChanged &&
        !PassGrpDialError(report.grp_record())) {
      continue;
    }
    // The store writes straight into the report's area, so the report sent is the
    // updated one.
    InsertController(device_class, report.area().first(layout.size), server, RowTip::kSingleReport,
                     reason, false);
    sender_.Enqueue(ReportMessage(server, device_class, reason, report.bytes()));
    const ControllerRecord record = report.record(layout);
    log_.Log(Cp1251(texts.change_prefix) + record.name() + Cp1251(texts.before_org) + record.org() +
             Cp1251(texts.before_unique_id) + std::to_string(record.unique_id()));
  }
}

bool ReportProcessor::PassGrpDialError(const GrpControllerRecord& record) {
  const int32_t id = record.device_id();
  if (!HasDialError(DecodeGrpStateFlags(record.state_flags()))) {
    grp_dial_errors_.RemoveFirst(id);
    return true;
  }
  log_.Log(Cp1251("ошибка дозвона   name=") + record.name());
  if (grp_dial_errors_.Contains(id)) return false;
  grp_dial_errors_.Add(DialErrorEntry{.id = id});
  return true;
}

void ReportProcessor::GrpHistoryReceived(std::span<const uint8_t> block) {
  if (history_import_) history_import_(block);
}

void ReportProcessor::InsertController(DeviceClass device_class, std::span<uint8_t> record,
                                       const std::string& server, RowTip tip, int32_t reason,
                                       bool skip_if_exists) {
  // A failed insert is logged by the store; the report goes out all the same.
  switch (device_class) {
    case DeviceClass::kGrp:
      store_.InsertGrp(GrpControllerRecord(record), server, tip, reason, skip_if_exists);
      break;
    case DeviceClass::kBip:
      store_.InsertBip(BipControllerRecord(record), server, tip, reason, skip_if_exists);
      break;
    case DeviceClass::kTiz:
      store_.InsertTiz(TizControllerRecord(record), server, tip, reason, skip_if_exists);
      break;
    case DeviceClass::kSkz:
      throw std::invalid_argument("an SKZ station is no controller record");
  }
}

void ReportProcessor::Resend(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kSkz:
      store_.ResendSkz();
      break;
    case DeviceClass::kBip:
      store_.ResendBip();
      break;
    case DeviceClass::kGrp:
      store_.ResendGrp();
      break;
    case DeviceClass::kTiz:
      store_.ResendTiz();
      break;
  }
}

}  // namespace tarnwick
