#include "tarnwick/store/queue_connection.h"

#include <QSqlError>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "common/cp1251.h"

namespace tarnwick {
namespace {

constexpr qint64 kMsPerDay = 86'400'000;

QDate DateTimeEpoch() {
  return QDate(1899, 12, 30);
}

std::runtime_error DatabaseError(const QSqlError& error) {
  return std::runtime_error(ToCp1251(error.text()));
}

QString NextConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("tarnwick-queue-%1").arg(++counter);
}

}  // namespace

QString ToQString(std::string_view cp1251) {
  const std::string utf8 = common::Cp1251ToUtf8(cp1251);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToCp1251(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return common::Utf8ToCp1251(std::string_view(utf8.constData(), utf8.size()));
}

QDateTime ToQDateTime(DateTime time) {
  const double days = std::trunc(time);
  qint64 ms = std::llround(std::fabs(time - days) * kMsPerDay);
  QDate date = DateTimeEpoch().addDays(static_cast<qint64>(days));
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    date = date.addDays(1);
  }
  return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC);
}

DateTime FromQDateTime(const QDateTime& time) {
  const qint64 days = DateTimeEpoch().daysTo(time.date());
  const double fraction = static_cast<double>(time.time().msecsSinceStartOfDay()) / kMsPerDay;
  return days >= 0 ? days + fraction : days - fraction;
}

QSqlDatabase OpenQueueConnection(const QString& connection_name, const std::string& database_name,
                                 const QueueDatabaseSettings& settings) {
  std::string reason;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connection_name);
    if (!db.isValid()) {
      reason = "Qt's Firebird driver (QIBASE) is not available";
    } else {
      // The name is a path in the file system's own encoding; user and password are
      // texts of the configuration file.
      db.setDatabaseName(QString::fromLocal8Bit(database_name.data(),
                                                static_cast<qsizetype>(database_name.size())));
      db.setUserName(ToQString(settings.user));
      db.setPassword(ToQString(settings.password));
      db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
      if (db.open()) return db;
      reason = ToCp1251(db.lastError().text());
    }
  }
  QSqlDatabase::removeDatabase(connection_name);
  throw std::runtime_error("cannot open the queue database " + database_name + ": " + reason);
}

QueueConnection::QueueConnection(const std::string& database_name,
                                 const QueueDatabaseSettings& settings)
    : name_(NextConnectionName()) {
  OpenQueueConnection(name_, database_name, settings);
}

QueueConnection::~QueueConnection() {
  {
    QSqlDatabase db = database();
    if (active_) db.rollback();
    db.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase QueueConnection::database() const {
  return QSqlDatabase::database(name_, false);
}

void QueueConnection::StartTransaction() {
  QSqlDatabase db = database();
  if (!db.transaction()) throw DatabaseError(db.lastError());
  active_ = true;
}

void QueueConnection::CommitIfActive() {
  if (!active_) return;
  QSqlDatabase db = database();
  if (db.commit()) {
    active_ = false;
    return;
  }
  const QSqlError error = db.lastError();
  db.rollback();
  active_ = false;
  throw DatabaseError(error);
}

void QueueConnection::RollbackIfActive() {
  if (!active_) return;
  active_ = false;
  database().rollback();
}

QSqlQuery QueueConnection::Run(const char* sql, std::initializer_list<SqlParameter> parameters) {
  if (!active_) StartTransaction();
  QSqlQuery query(database());
  query.setForwardOnly(true);
  if (!query.prepare(QString::fromLatin1(sql))) throw DatabaseError(query.lastError());
  for (const auto& [name, value] : parameters)
    query.bindValue(QString::fromLatin1(name), value);
  if (!query.exec()) throw DatabaseError(query.lastError());
  return query;
}

}  // namespace tarnwick
