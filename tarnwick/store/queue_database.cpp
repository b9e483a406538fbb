#include "tarnwick/store/queue_database.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/store/column_limits.h"
#include "tarnwick/store/database_time.h"
#include "tarnwick/store/embedded_engine.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/store/queue_connection.h"
#include "tarnwick/store/queue_statements.h"
#include "tarnwick/store/row_address.h"
#include "tarnwick/uplink/device_messages.h"

namespace tarnwick {
namespace {

// Column DATAVERSION: the stored form of SKZ, BIP and GRP rows; TIZ rows carry 0 and
// are read back all the same.
constexpr int32_t kDataVersion = 2;
constexpr int32_t kTizDataVersion = 0;

constexpr size_t kSkzRecordOffset = DeviceInfoHeader::kSize;

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// A stored record read into a zeroed buffer of the record's size: a shorter blob
// leaves zeros behind it, and bytes beyond the record are not carried.
std::vector<uint8_t> StoredRecord(std::vector<uint8_t> blob, size_t size) {
  blob.resize(size, 0);
  return blob;
}

// The class's error text, which stays the start of the line, and the database's reason
// after it. Firebird's texts are ASCII or UTF-8 (file names); the log is Windows-1251.
std::string InsertErrorLine(const std::string& error_text, const std::string& reason) {
  return error_text + " (" + Cp1251(reason) + ")";
}

// Writes the agent's name, the row's number and (for a controller) the storing time
// into a row's stored form: the 686-byte block of an SKZ row, or a controller's record.
void WriteRowFields(DeviceClass device_class, std::span<uint8_t> data, std::string_view org,
                    int32_t unique_id, DateTime now) {
  if (device_class == DeviceClass::kSkz) {
    SkzStationRecord station = StationInfoBlock(data).station();
    station.set_org(org);
    station.set_unique_id(unique_id);
    return;
  }
  ControllerRecord record(ControllerLayoutOf(device_class), data);
  record.set_org(org);
  record.set_unique_id(unique_id);
  record.set_storing_time(now);
}

// The most rows kept for a reopen: a day of reports from a large network.
constexpr size_t kMostHeldRows = 10'000;

// "1 report", "2 reports".
std::string Reports(size_t count) {
  return std::to_string(count) + (count == 1 ? " report" : " reports");
}

constexpr std::array kDeviceClasses = {DeviceClass::kSkz, DeviceClass::kBip, DeviceClass::kGrp,
                                       DeviceClass::kTiz};

size_t StoredSize(DeviceClass device_class) {
  return device_class == DeviceClass::kSkz ? StationInfoBlock::kSize
                                           : ControllerLayoutOf(device_class).size;
}

}  // namespace

const ClassStatements& StatementsOf(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kSkz:
      return kSkzStatements;
    case DeviceClass::kBip:
      return kBipStatements;
    case DeviceClass::kGrp:
      return kGrpStatements;
    case DeviceClass::kTiz:
      return kTizStatements;
  }
  throw std::invalid_argument("no device class " + std::to_string(static_cast<int>(device_class)));
}

// What an insert stores. The row's number (and storing time) go into `data` before it
// is stored, so the caller's record carries them.
struct QueueDatabase::NewRow {
  DeviceClass device_class;
  int32_t device_id;
  std::string name;
  std::span<uint8_t> data;  // the stored form (see WriteRowFields)
  int32_t reason;
  int32_t data_version;
  std::string address;
  RowTip tip;
  bool skip_if_exists;
  std::string error_text;
};

// A row whose insert met no open database, with a copy of its stored form.
struct QueueDatabase::HeldRow {
  NewRow row;  // `data` is pointed at `bytes` when the row is inserted
  std::vector<uint8_t> bytes;
};

QueueDatabase::QueueDatabase(const std::vector<std::string>& servers, MessageSender& sender,
                             LogSink& log)
    : servers_(servers), sender_(sender), log_(log) {}

QueueDatabase::~QueueDatabase() {
  try {
    Close();
  } catch (const std::exception&) {
    connection_.reset();  // nothing left to tell anyone at this point
  }
}

void QueueDatabase::Open(const QueueDatabaseSettings& settings) {
  Close();
  settings_ = settings;
  Connect();
  try {
    generators_ = GeneratorValues();
  } catch (...) {
    connection_.reset();
    throw;
  }
  watching_ = !IsServerDatabaseName(QueueDatabaseName(settings_.path));
  write_error_.clear();
  reopen_error_.clear();
}

void QueueDatabase::Connect() {
  PrepareEmbeddedEngine();
  const std::string name = QueueDatabaseName(settings_.path);
  if (!IsServerDatabaseName(name)) {
    std::error_code error;
    if (!std::filesystem::exists(name, error) && !error) CreateQueueDatabase(settings_);
  }
  connection_ = std::make_unique<QueueConnection>(name, settings_);
  file_ = LookAtDatabaseFile(name).identity.value_or(FileIdentity{});
}

void QueueDatabase::Close() {
  watching_ = false;
  const size_t held = held_rows_.size();
  held_rows_.clear();
  held_rows_full_ = false;
  if (connection_) {
    std::unique_ptr<QueueConnection> closing = std::move(connection_);
    closing->CommitIfActive();
  }
  if (held > 0) {
    log_.LogError(Reports(held) + " kept for the queue database to be open again: not stored");
  }
}

bool QueueDatabase::IsOpen() const {
  return connection_ != nullptr;
}

QueueConnection& QueueDatabase::connection() {
  if (!connection_) {
    if (!reopen_error_.empty()) {
      throw std::runtime_error("the queue database could not be opened again: " + reopen_error_);
    }
    throw std::runtime_error("the queue database is not open");
  }
  return *connection_;
}

bool QueueDatabase::AgentNameBlank() const {
  return TrimBlanks(agent_name_).empty();
}

bool QueueDatabase::AgentNameTooLong() const {
  return !FitsColumn(agent_name_, kOrgColumnLength);
}

// --- the file ----------------------------------------------------------------------------

void QueueDatabase::WatchFile() {
  if (!watching_) return;
  if (!connection_) {
    Reopen();  // an earlier one failed
    return;
  }
  const std::string name = QueueDatabaseName(settings_.path);
  const DatabaseFileState file = LookAtDatabaseFile(name);
  if (file.missing) {
    log_.LogError("the queue database file " + Cp1251(name) +
                  " has vanished: it is made again, empty, and takes the reports from now on;"
                  " the unsent rows it held are gone with it");
    Reopen();
  } else if (file.identity && *file.identity != file_) {
    log_.LogError("the queue database file " + Cp1251(name) +
                  " was replaced by another file: the agent opens that one and stores the"
                  " reports from now on in it");
    Reopen();
  } else {
    NoteWritable(file.write_error);
  }
}

void QueueDatabase::NoteWritable(const std::string& write_error) {
  if (write_error == write_error_) return;
  write_error_ = write_error;
  const std::string file = "the queue database file " + Cp1251(QueueDatabaseName(settings_.path));
  if (write_error.empty()) {
    log_.LogError(file + " can be written again");
  } else {
    log_.LogError(file + " cannot be written (" + Cp1251(write_error) +
                  "): rows that cannot be written are not stored, their reports are sent all"
                  " the same, and the agent cannot open the file again until it can be written");
  }
}

void QueueDatabase::Reopen() {
  if (connection_) {
    // The old file's last transaction goes where the old file went.
    std::unique_ptr<QueueConnection> old = std::move(connection_);
    try {
      old->CommitIfActive();
    } catch (const std::exception&) {
    }
  }
  try {
    Connect();
    RaiseGenerators();
  } catch (const std::exception& e) {
    connection_.reset();
    if (reopen_error_ != e.what()) {
      reopen_error_ = e.what();
      log_.LogError("the queue database " + Cp1251(QueueDatabaseName(settings_.path)) +
                    " cannot be opened again (" + Cp1251(reopen_error_) +
                    "): reports are sent but not stored until it can");
    }
    return;
  }
  reopen_error_.clear();
  write_error_.clear();
  std::string line =
      "the queue database " + Cp1251(QueueDatabaseName(settings_.path)) + " is open again";
  if (!held_rows_.empty()) {
    line += "; " + Reports(held_rows_.size()) + " that came meanwhile: stored in it now";
  }
  log_.LogError(line);
  StoreHeldRows();
}

std::array<int64_t, 4> QueueDatabase::GeneratorValues() {
  std::array<int64_t, 4> values{};
  for (DeviceClass device_class : kDeviceClasses) {
    firebird::Cursor row =
        connection().Run(StatementsOf(device_class).advance_generator, {{":STEP", 0}});
    if (!row.Next()) throw std::runtime_error("the row number generator gave no value");
    values[static_cast<size_t>(device_class)] = row.Integer(0);
  }
  connection().CommitIfActive();
  return values;
}

// A file made again, or another file in the old one's place, counts on from the highest
// row number given out before: messages still on their way carry those numbers, and
// their acknowledgements must find no new row.
void QueueDatabase::RaiseGenerators() {
  const std::array<int64_t, 4> current = GeneratorValues();
  for (DeviceClass device_class : kDeviceClasses) {
    const auto index = static_cast<size_t>(device_class);
    for (int64_t at = current[index]; at < generators_[index];) {
      const int64_t step =
          std::min<int64_t>(generators_[index] - at, std::numeric_limits<int32_t>::max());
      firebird::Cursor row = connection().Run(StatementsOf(device_class).advance_generator,
                                              {{":STEP", static_cast<int32_t>(step)}});
      if (!row.Next()) throw std::runtime_error("the row number generator gave no value");
      at = row.Integer(0);
    }
    generators_[index] = std::max(generators_[index], current[index]);
  }
  connection().CommitIfActive();
}

int32_t QueueDatabase::NextUniqueId(DeviceClass device_class) {
  firebird::Cursor row = connection().Run(StatementsOf(device_class).next_unique_id, {});
  if (!row.Next()) throw std::runtime_error("the row number generator gave no value");
  const int64_t value = row.Integer(0);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::runtime_error("the row number generator passed 32 bits: " + std::to_string(value));
  }
  int64_t& known = generators_[static_cast<size_t>(device_class)];
  known = std::max(known, value);
  return static_cast<int32_t>(value);
}

// --- inserts -------------------------------------------------------------------------

bool QueueDatabase::InsertSkz(StationInfoBlock block, const std::string& address, RowTip tip,
                              bool skip_if_exists) {
  const SkzStationRecord station = block.station();
  const std::string name = station.name();
  NewRow row{
      .device_class = DeviceClass::kSkz,
      .device_id = station.station_id(),
      .name = name,
      .data = block.bytes(),
      .reason = block.header().reason(),
      .data_version = kDataVersion,
      .address = address,
      .tip = tip,
      .skip_if_exists = skip_if_exists,
      .error_text =
          Cp1251(kSkzStatements.insert_error) + std::to_string(station.station_id()) + " " + name,
  };
  return StoreRow(row);
}

bool QueueDatabase::InsertBip(BipControllerRecord record, const std::string& address, RowTip tip,
                              int32_t reason, bool skip_if_exists) {
  return InsertController(DeviceClass::kBip, record, address, tip, reason, skip_if_exists);
}

bool QueueDatabase::InsertGrp(GrpControllerRecord record, const std::string& address, RowTip tip,
                              int32_t reason, bool skip_if_exists) {
  return InsertController(DeviceClass::kGrp, record, address, tip, reason, skip_if_exists);
}

bool QueueDatabase::InsertTiz(TizControllerRecord record, const std::string& address, RowTip tip,
                              int32_t reason, bool skip_if_exists) {
  return InsertController(DeviceClass::kTiz, record, address, tip, reason, skip_if_exists);
}

bool QueueDatabase::InsertController(DeviceClass device_class, ControllerRecord record,
                                     const std::string& address, RowTip tip, int32_t reason,
                                     bool skip_if_exists) {
  const std::string name = record.name();
  NewRow row{
      .device_class = device_class,
      .device_id = record.device_id(),
      .name = name,
      .data = record.bytes(),
      .reason = reason,
      .data_version = device_class == DeviceClass::kTiz ? kTizDataVersion : kDataVersion,
      .address = address,
      .tip = tip,
      .skip_if_exists = skip_if_exists,
      .error_text = Cp1251(StatementsOf(device_class).insert_error) + name,
  };
  return StoreRow(row);
}

bool QueueDatabase::StoreRow(NewRow& row) {
  if (AgentNameBlank() || AgentNameTooLong()) return false;
  WatchFile();
  const bool closed = watching_ && !connection_;
  std::string reason;
  if (InsertRow(row, reason)) return true;
  if (closed) HoldRow(row);
  ReportInsertError(row.device_class, InsertErrorLine(row.error_text, reason));
  return false;
}

bool QueueDatabase::InsertRow(NewRow& row, std::string& reason) {
  const ClassStatements& sql = StatementsOf(row.device_class);
  // Any failure on the way counts as a failed insert: the caller queues the message
  // all the same, and a report must not be lost because its row could not be written.
  bool stored = false;
  bool numbered = false;
  try {
    QueueConnection& db = connection();
    // Only a list row may find its device stored already; a single report is stored
    // whatever the look-up finds, so it does not look.
    if (row.skip_if_exists) {
      firebird::Cursor found =
          db.Run(sql.find, {{sql.find_id, row.device_id}, {sql.find_address, row.address}});
      if (found.Next()) return true;
    }
    db.Restart();
    const int32_t unique_id = NextUniqueId(row.device_class);
    const firebird::Timestamp now = DatabaseTimeNow();
    WriteRowFields(row.device_class, row.data, agent_name_, unique_id, FromDatabaseTime(now));
    numbered = true;
    db.Run(sql.insert, {
                           {":ORG", agent_name_},
                           {sql.id, row.device_id},
                           {":UNIQUEID", unique_id},
                           {":NAME", row.name},
                           {":DATAVERSION", row.data_version},
                           {":DATA", std::span<const uint8_t>(row.data)},
                           {":DT", now},
                           {":REASON", row.reason},
                           {":SENDED", 0},
                           {":IP", row.address},
                           {":TIP", static_cast<int32_t>(row.tip)},
                       });
    stored = true;
  } catch (const std::exception& e) {
    stored = false;
    reason = e.what();
  }
  try {
    if (connection_) connection_->CommitIfActive();
  } catch (const std::exception& e) {
    if (stored) reason = e.what();
    stored = false;
  }
  // The record still holds what it came with: the monitor's number, or, when the same
  // record goes to several servers, the number of the row stored for the one before.
  if (!numbered) {
    WriteRowFields(row.device_class, row.data, agent_name_, kNoRowUniqueId,
                   FromDatabaseTime(DatabaseTimeNow()));
  }
  return stored;
}

void QueueDatabase::HoldRow(const NewRow& row) {
  if (held_rows_.size() >= kMostHeldRows) {
    if (!held_rows_full_) {
      log_.LogError(Reports(kMostHeldRows) +
                    " wait for the queue database to be open again; later ones are not kept "
                    "for it");
    }
    held_rows_full_ = true;
    return;
  }
  held_rows_.push_back({row, std::vector<uint8_t>(row.data.begin(), row.data.end())});
}

// Once each: a row that fails again is logged again and let go.
void QueueDatabase::StoreHeldRows() {
  std::deque<HeldRow> rows = std::move(held_rows_);
  held_rows_.clear();
  held_rows_full_ = false;
  for (HeldRow& held : rows) {
    held.row.data = held.bytes;
    std::string reason;
    if (!InsertRow(held.row, reason)) {
      ReportInsertError(held.row.device_class, InsertErrorLine(held.row.error_text, reason));
    }
  }
}

void QueueDatabase::ReportInsertError(DeviceClass device_class, const std::string& text) {
  if (device_class != DeviceClass::kSkz && database_error_) {
    database_error_(text);
  } else {
    log_.LogError(text);
  }
}

// --- resend ----------------------------------------------------------------------------

void QueueDatabase::ResendSkz() {
  Resend(DeviceClass::kSkz);
}
void QueueDatabase::ResendBip() {
  Resend(DeviceClass::kBip);
}
void QueueDatabase::ResendGrp() {
  Resend(DeviceClass::kGrp);
}
void QueueDatabase::ResendTiz() {
  Resend(DeviceClass::kTiz);
}

void QueueDatabase::Resend(DeviceClass device_class) {
  const ClassStatements& sql = StatementsOf(device_class);
  log_.LogError(Cp1251(sql.resend_log));
  if (AgentNameTooLong()) return;
  WatchFile();
  firebird::Cursor rows = connection().Run(sql.resend, {{":ORG", agent_name_}});
  const bool skz = device_class == DeviceClass::kSkz;
  const size_t size = StoredSize(device_class);
  while (rows.Next()) {
    const std::string ip = rows.Text(1);
    if (!IsConfiguredServer(ip, servers_)) continue;
    std::vector<uint8_t> stored = StoredRecord(rows.Blob(0), size);
    const std::optional<DottedNumbers> numbers = SplitDottedAddress(ip);
    if (!numbers) {
      log_.LogError(Cp1251("ошибка преобразования адреса IP=") + ip + Cp1251(" в четыре числа, ") +
                    Cp1251(sql.resend_log) + Cp1251(" прервано"));
      return;
    }
    const auto tip = static_cast<int32_t>(rows.Integer(2));
    if (tip == static_cast<int32_t>(RowTip::kList)) {
      const std::string to = JoinDottedAddress(*numbers);
      if (skz) {
        sender_.Enqueue(ListMessage(to, device_class, std::span(stored).subspan(kSkzRecordOffset)));
      } else {
        const ControllerRecord record(ControllerLayoutOf(device_class), stored);
        log_.Log(std::to_string(ListMessageKind(device_class)) + "  " + std::to_string(size) + " " +
                 record.name());
        sender_.Enqueue(ListMessage(to, device_class, stored));
      }
    } else if (tip == static_cast<int32_t>(RowTip::kSingleReport)) {
      if (skz) {
        const StationInfoBlock block{std::span(stored).first(StationInfoBlock::kSize)};
        sender_.Enqueue(ReportMessage(ip, device_class, block.header().reason(), block.bytes()));
      } else {
        const auto reason = static_cast<int32_t>(rows.Integer(3));
        ControllerReportBytes report = RebuildControllerReport(device_class, stored, reason);
        sender_.Enqueue(ReportMessage(ip, device_class, reason, report));
      }
    }
  }
}

// --- marks -----------------------------------------------------------------------------

void QueueDatabase::MarkSent(uint8_t class_code, int32_t unique_id) {
  // The acknowledgement of a keep-alive (or of any message of no device class), and of a
  // report whose row got no number, has no row to mark. It touches nothing, not even a
  // transaction: a file that cannot be written would otherwise fail a commit, and be
  // logged, once a second per server.
  if (class_code >= kOtherClassCode || unique_id == kNoRowUniqueId || AgentNameTooLong()) return;
  WatchFile();
  QueueConnection& db = connection();
  db.Restart();
  db.Run(StatementsOf(static_cast<DeviceClass>(class_code)).mark_sent,
         {{":ORG", agent_name_}, {":UNIQUEID", unique_id}});
  db.CommitIfActive();
}

// --- the status -------------------------------------------------------------------------

std::vector<UnsentRows> QueueDatabase::UnsentByServer() {
  if (AgentNameTooLong()) return {};
  WatchFile();
  QueueConnection& db = connection();
  // Between operations the transaction holds nothing but reads (every write commits at
  // once): it ends here, so that the count sees the rows as they are now, and again
  // after it, so that an idle agent keeps no transaction open.
  db.Restart();
  std::vector<UnsentRows> servers;
  firebird::Cursor rows = db.Run(kUnsentByServerSql, {{":ORG", agent_name_}});
  while (rows.Next())
    servers.push_back({rows.Text(0), rows.Integer(1), FromDatabaseTime(rows.TimestampAt(2))});
  db.CommitIfActive();
  return servers;
}

// --- GRP daily history -----------------------------------------------------------------

int32_t QueueDatabase::NextHistId(int32_t controller_id) {
  if (AgentNameTooLong()) return 0;
  WatchFile();
  firebird::Cursor rows =
      connection().Run(kNextHistIdSql, {{":ORG", agent_name_}, {":GRPID", controller_id}});
  if (!rows.Next()) return 0;
  return static_cast<int32_t>(rows.Integer(0)) + 1;
}

void QueueDatabase::StoreHist(std::span<uint8_t> bytes, int32_t unique_id, int32_t part,
                              int32_t controller_id, DateTime day_time) {
  GrpHistoryRecord record(bytes);
  if (AgentNameTooLong()) return;
  WatchFile();
  QueueConnection& db = connection();
  db.Restart();
  // The old row goes only together with the new one: a failure in between leaves the
  // earlier import as it was.
  try {
    const firebird::Timestamp time = ToDatabaseTime(day_time);
    db.Run(kReplaceHistSql, {
                                {":ORG", agent_name_},
                                {":GRPID", controller_id},
                                {":PART", part},
                                {":DT1", ShiftedBySeconds(time, -30)},
                                {":DT2", ShiftedBySeconds(time, 30)},
                            });
    record.set_org(agent_name_);
    record.set_controller_id(controller_id);
    record.set_part(part);
    record.set_unique_id(unique_id);
    record.set_day_time(day_time);
    db.Run(kInsertHistSql, {
                               {":ORG", agent_name_},
                               {":GRPID", controller_id},
                               {":SENDED", 0},
                               {":PARTCOUNT", 0},
                               {":UNIQUEID", unique_id},
                               {":PART", part},
                               {":DT", time},
                               {":HIST", record.bytes()},
                           });
  } catch (...) {
    db.RollbackIfActive();
    throw;
  }
  db.CommitIfActive();
}

std::vector<std::vector<uint8_t>> QueueDatabase::UnsentHistory() {
  WatchFile();
  firebird::Cursor rows = connection().Run(kUnsentHistSql, {});
  std::vector<std::vector<uint8_t>> records;
  while (rows.Next())
    records.push_back(StoredRecord(rows.Blob(0), GrpHistoryRecord::kSize));
  return records;
}

void QueueDatabase::MarkHistSent(const std::string& org, int32_t controller_id, int32_t unique_id,
                                 int32_t part) {
  WatchFile();
  QueueConnection& db = connection();
  db.Restart();
  db.Run(kMarkHistSentSql, {
                               {":ORG", org},
                               {":GRPID", controller_id},
                               {":PART", part},
                               {":UNIQUEID", unique_id},
                           });
  db.CommitIfActive();
}

}  // namespace tarnwick
