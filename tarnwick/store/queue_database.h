#pragma once
// The agent's queue database. Every device record the agent forwards is first written
// here, one row per record and destination server, and stays unsent until
// that server acknowledges the message that carried the row's number; the rows
// survive restarts, so nothing is lost while a server or the network is down.
//
// One connection and one transaction serve every statement. The transaction starts by
// itself when a statement needs one and is committed only where an operation says so;
// reads (the resend, the row-number lookups) leave it open for the next write to
// commit. Texts are Windows-1251 bytes on both sides of this class.
//
// Errors: an insert that fails is logged and reported by its result, so the caller
// can still queue the message. Every other operation throws std::runtime_error with
// the database's own text, for the caller to log.
//
// A local database file is watched while it is open: every operation first looks at
// the path. A file that vanished is made again with its schema, a file put in its place
// is opened; either way the generators go on above every number given out before, so
// that no message still on its way acknowledges a new row. A file that cannot be
// written is logged once, and again when it can. These lines are the queue database's
// own (English, with the file's name); a reopen that fails leaves the queue database
// closed, and the next operation tries again. A row whose insert met the database
// closed so is kept and inserted once when it is open again.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_class.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/database_file.h"
#include "tarnwick/store/history_store.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tarnwick/store/store_interface.h"
#include "tarnwick/store/unsent_rows.h"
#include "tarnwick/uplink/message_sender.h"
#include "tarnwick/uplink/row_mark.h"

namespace tarnwick {

class QueueConnection;

class QueueDatabase : public QueueStore, public HistoryStore, public UnsentRowCounter {
 public:
  // Everything given must outlive the queue database. `servers` is read at every resend,
  // so a list its owner reads again after a settings change applies from then on.
  // The resend queues its messages with `sender` and logs with `log`.
  QueueDatabase(const std::vector<std::string>& servers, MessageSender& sender, LogSink& log);
  ~QueueDatabase() override;

  QueueDatabase(const QueueDatabase&) = delete;
  QueueDatabase& operator=(const QueueDatabase&) = delete;

  // The agent's name ([Agent] Name): column ORG of every row this agent stores, and
  // the rows its resend reads. Windows-1251 bytes. A name that is blank, or longer
  // than column ORG holds (column_limits.h), stores no row; a name too long for ORG
  // finds none either (resends, marks and counts find nothing, and no GRPHIST row is
  // stored), so nothing fails on it row by row: the agent says so once, at start.
  void set_agent_name(std::string name) { agent_name_ = std::move(name); }
  const std::string& agent_name() const { return agent_name_; }

  // Where the insert error texts of BIP, GRP and TIZ rows go: posted to the main
  // window, which logs them once the current handler has ended. Until one is set they
  // go straight to LogError. SKZ insert errors are always logged at once.
  void set_database_error(std::function<void(const std::string& text)> post) {
    database_error_ = std::move(post);
  }

  // Connects to QueueDatabaseName(settings.path). A local file that does not exist yet
  // is created first, with its schema. Throws std::runtime_error with the reason when
  // the database cannot be created or opened; the queue database stays closed then.
  void Open(const QueueDatabaseSettings& settings);
  // Commits what the transaction holds and closes the connection, and stops watching
  // the file. Rows still kept for a reopen are logged as not stored. Does nothing when
  // closed.
  void Close();
  bool IsOpen() const;

  // The next value of the class's generator.
  int32_t NextUniqueId(DeviceClass device_class);

  // QueueStore. A row that is stored commits what the transaction held before it,
  // then is inserted and committed on its own. Every failure on the way (the look-up,
  // the transaction, the generator, the insert, the commit) is logged with the class's
  // error text, then the database's own reason in brackets, and gives false; a record
  // whose row got no number carries kNoRowUniqueId.
  bool InsertSkz(StationInfoBlock block, const std::string& address, RowTip tip,
                 bool skip_if_exists) override;
  bool InsertBip(BipControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override;
  bool InsertGrp(GrpControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override;
  bool InsertTiz(TizControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override;

  // Each logs what it reads, then queues every unsent row of this agent whose address
  // (blanks removed) is one of `servers` (blanks removed), in row order. A row whose
  // address is not four dot-separated integers ends this class's resend there with a
  // logged error naming the address; rows queued before it stay queued.
  void ResendSkz() override;
  void ResendBip() override;
  void ResendGrp() override;
  void ResendTiz() override;

  // Marks this agent's row `unique_id` of the class as sent and commits; class code
  // kOtherClassCode (or any code above it), and kNoRowUniqueId, do nothing.
  void MarkSent(uint8_t class_code, int32_t unique_id);

  // UnsentRowCounter. It reads in a transaction of its own and commits it: the count
  // sees the rows as they are, and an idle agent holds no transaction open between its
  // status refreshes.
  std::vector<UnsentRows> UnsentByServer() override;

  // HistoryStore.
  // The next GRPHIST row number of the controller for this agent: one above the
  // highest stored, 0 when there is none.
  int32_t NextHistId(int32_t controller_id) override;

  // Stores a 23217-byte GRP daily history record (see grp_history_record.h) as row
  // `unique_id` of channel `part` of the controller, replacing any row of this agent,
  // controller and channel whose time lies within 30 seconds of `day_time`. The
  // agent's name (up to 80 characters), the controller, the part, the row number and
  // the day time are written into the record first. Commits. Throws
  // std::invalid_argument when the record is not 23217 bytes.
  void StoreHist(std::span<uint8_t> record, int32_t unique_id, int32_t part, int32_t controller_id,
                 DateTime day_time) override;

  // The HIST of every unsent GRPHIST row, of every agent, each as a whole record.
  std::vector<std::vector<uint8_t>> UnsentHistory() override;

  // Marks GRPHIST row `unique_id` of channel `part` of the controller, stored by agent
  // `org`, as sent, and commits.
  void MarkHistSent(const std::string& org, int32_t controller_id, int32_t unique_id, int32_t part);

 private:
  struct NewRow;
  struct HeldRow;

  bool AgentNameBlank() const;
  // A name longer than ORG holds: no row carries it.
  bool AgentNameTooLong() const;
  bool StoreRow(NewRow& row);
  // The insert itself, with the reason of its first failure.
  bool InsertRow(NewRow& row, std::string& reason);
  void HoldRow(const NewRow& row);
  void StoreHeldRows();

  // The file checks above, at the start of every operation.
  void WatchFile();
  // Closes whatever is open and opens the file again, making it first when it is
  // missing; logs a failure once until it succeeds.
  void Reopen();
  void Connect();
  // Where the four generators stand, by class code.
  std::array<int64_t, 4> GeneratorValues();
  void RaiseGenerators();
  void NoteWritable(const std::string& write_error);
  bool InsertController(DeviceClass device_class, ControllerRecord record,
                        const std::string& address, RowTip tip, int32_t reason,
                        bool skip_if_exists);
  void ReportInsertError(DeviceClass device_class, const std::string& text);
  void Resend(DeviceClass device_class);
  QueueConnection& connection();

  const std::vector<std::string>& servers_;
  MessageSender& sender_;
  LogSink& log_;
  std::string agent_name_;
  std::function<void(const std::string&)> database_error_;
  std::unique_ptr<QueueConnection> connection_;

  QueueDatabaseSettings settings_;
  bool watching_ = false;     // a local file opened by Open(), until Close()
  FileIdentity file_;         // the file opened
  std::string write_error_;   // why the file cannot be written, as last logged
  std::string reopen_error_;  // why the last reopen failed, as logged
  // The highest number each generator is known to have given, by class code.
  std::array<int64_t, 4> generators_{};
  std::deque<HeldRow> held_rows_;
  bool held_rows_full_ = false;  // said so, until they are stored
};

}  // namespace tarnwick
