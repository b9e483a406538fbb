/*
 * Reads the agent's queue tables and GRPHIST back for assertions, and runs single hand-made
 * statements. Each function opens its own QueueConnection to the database named from the settings'
 * path, runs one query and fetches every row into plain structs. The connection ends with the
 * function's scope. Text columns are cast to OCTETS and then to binary blobs, so their bytes
 * arrive without character conversion.
 */
#include "tests/tarnwick/support/queue_rows.h"

#include <QDate>
#include <QTime>
#include <string>

#include "tarnwick/store/queue_connection.h"

namespace tarnwick::testing_support {
namespace {

std::string Octets(const firebird::Cursor& rows, unsigned column) {
  const std::vector<uint8_t> bytes = rows.Blob(column);
  return std::string(bytes.begin(), bytes.end());
}

// Narrows whatever Integer returns to 32 bits with a plain cast.
int32_t Int(const firebird::Cursor& rows, unsigned column) {
  return static_cast<int32_t>(rows.Integer(column));
}

// As "yyyy-MM-dd hh:mm:ss.zzz", the ticks below the millisecond cut off.
std::string Civil(firebird::Timestamp time) {
  constexpr int64_t kFirebirdEpochJulianDay = 2'400'001;  // 1858-11-17
  // Firebird counts dates from Julian day 2400001 and time in ten-thousandths of a second, so
  // dividing by 10 gives milliseconds: time 12345 becomes 00:00:01.234, the last digit dropped.
  const QDate date = QDate::fromJulianDay(kFirebirdEpochJulianDay + time.date);
  const QTime clock = QTime::fromMSecsSinceStartOfDay(static_cast<int>(time.time / 10));
  return (date.toString("yyyy-MM-dd") + " " + clock.toString("hh:mm:ss.zzz")).toStdString();
}

}  // namespace

std::vector<QueueRow> ReadQueueRows(const QueueDatabaseSettings& settings,
                                    DeviceClass device_class) {
  const std::string table = DeviceClassName(device_class);
  QueueConnection db(QueueDatabaseName(settings.path), settings);
  // The id column is named after the table, so the class's name gives both; the select's column
  // order is the order of QueueRow's fields, which the loop below reads by index.
  firebird::Cursor query = db.Run(
      "select CAST(CAST(ORG AS VARCHAR(80) CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0), " + table +
          "ID, UNIQUEID, CAST(CAST(NAME AS VARCHAR(80) CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0), "
          "DATAVERSION, DATA, REASON, SENDED, CAST(CAST(IP AS VARCHAR(255) CHARACTER SET OCTETS) "
          "AS BLOB SUB_TYPE 0), TIP from " +
          table + " order by UNIQUEID",
      {});
  std::vector<QueueRow> rows;
  while (query.Next()) {
    rows.push_back({Octets(query, 0), Int(query, 1), Int(query, 2), Octets(query, 3), Int(query, 4),
                    query.Blob(5), Int(query, 6), Int(query, 7), Octets(query, 8), Int(query, 9)});
  }
  return rows;
}

std::vector<HistRow> ReadHistRows(const QueueDatabaseSettings& settings) {
  QueueConnection db(QueueDatabaseName(settings.path), settings);
  // Columns are read by index below in HistRow's field order, with DT converted to text by Civil.
  firebird::Cursor query = db.Run(
      "select CAST(CAST(ORG AS VARCHAR(80) CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0), "
      "GRPID, SENDED, PARTCOUNT, UNIQUEID, PART, DT, HIST from GRPHIST "
      "order by GRPID, PART, UNIQUEID",
      {});
  std::vector<HistRow> rows;
  while (query.Next()) {
    rows.push_back({Octets(query, 0), Int(query, 1), Int(query, 2), Int(query, 3), Int(query, 4),
                    Int(query, 5), Civil(query.TimestampAt(6)), query.Blob(7)});
  }
  return rows;
}

void ExecuteStatement(const QueueDatabaseSettings& settings, const std::string& sql) {
  QueueConnection db(QueueDatabaseName(settings.path), settings);
  // Firebird evaluates a select as its rows are fetched.
  firebird::Cursor rows = db.Run(sql, {});
  while (rows.Next()) {
  }
  // Committing is what lets the separate connections of the readers above see the change.
  db.CommitIfActive();
}

}  // namespace tarnwick::testing_support
