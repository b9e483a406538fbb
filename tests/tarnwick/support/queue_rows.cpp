#include "tests/tarnwick/support/queue_rows.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "tarnwick/store/queue_connection.h"

namespace tarnwick::testing_support {
namespace {

std::string Octets(const QVariant& value) {
  const QByteArray bytes = value.toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::vector<uint8_t> Blob(const QVariant& value) {
  const QByteArray bytes = value.toByteArray();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Runs `work` on a connection of its own, then removes the connection.
void WithConnection(const QueueDatabaseSettings& settings,
                    const std::function<void(QSqlDatabase&)>& work) {
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("queue-rows-%1").arg(++counter);
  {
    QSqlDatabase db = OpenQueueConnection(name, QueueDatabaseName(settings.path), settings);
    work(db);
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

QSqlQuery Select(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  query.setForwardOnly(true);
  if (!query.exec(sql)) {
    throw std::runtime_error(query.lastError().text().toStdString() + " in " + sql.toStdString());
  }
  return query;
}

}  // namespace

std::vector<QueueRow> ReadQueueRows(const QueueDatabaseSettings& settings,
                                    DeviceClass device_class) {
  const QString table = DeviceClassName(device_class);
  std::vector<QueueRow> rows;
  WithConnection(settings, [&](QSqlDatabase& db) {
    QSqlQuery query = Select(db, QStringLiteral("select CAST(CAST(ORG AS VARCHAR(80) CHARACTER SET "
                                                "OCTETS) AS BLOB SUB_TYPE 0), %1ID, UNIQUEID, "
                                                "CAST(CAST(NAME AS VARCHAR(80) CHARACTER SET "
                                                "OCTETS) AS BLOB SUB_TYPE 0), DATAVERSION, DATA, "
                                                "REASON, SENDED, CAST(CAST(IP AS VARCHAR(255) "
                                                "CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0), TIP "
                                                "from %1 order by UNIQUEID")
                                     .arg(table));
    while (query.next()) {
      rows.push_back({Octets(query.value(0)), query.value(1).toInt(), query.value(2).toInt(),
                      Octets(query.value(3)), query.value(4).toInt(), Blob(query.value(5)),
                      query.value(6).toInt(), query.value(7).toInt(), Octets(query.value(8)),
                      query.value(9).toInt()});
    }
  });
  return rows;
}

std::vector<HistRow> ReadHistRows(const QueueDatabaseSettings& settings) {
  std::vector<HistRow> rows;
  WithConnection(settings, [&](QSqlDatabase& db) {
    QSqlQuery query = Select(db, QStringLiteral("select CAST(CAST(ORG AS VARCHAR(80) CHARACTER SET "
                                                "OCTETS) AS BLOB SUB_TYPE 0), GRPID, SENDED, "
                                                "PARTCOUNT, UNIQUEID, PART, DT, HIST from GRPHIST "
                                                "order by GRPID, PART, UNIQUEID"));
    while (query.next()) {
      rows.push_back({Octets(query.value(0)), query.value(1).toInt(), query.value(2).toInt(),
                      query.value(3).toInt(), query.value(4).toInt(), query.value(5).toInt(),
                      query.value(6).toDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString(),
                      Blob(query.value(7))});
    }
  });
  return rows;
}

void ExecuteStatement(const QueueDatabaseSettings& settings, const std::string& sql) {
  WithConnection(settings, [&](QSqlDatabase& db) {
    db.transaction();
    // Firebird evaluates a select as its rows are fetched.
    QSqlQuery query = Select(db, QString::fromStdString(sql));
    while (query.next()) {
    }
    if (!db.commit()) throw std::runtime_error(db.lastError().text().toStdString());
  });
}

}  // namespace tarnwick::testing_support
