#pragma once
// The queue database's connection through Qt SQL's Firebird driver, and the place
// where the agent's Windows-1251 texts and date-time values meet Qt's types.
//
// Qt 6's Firebird driver speaks UTF-8 with the database whatever connection character
// set it is asked for; the database converts between that and the WIN1251 columns, so
// the stored bytes are Windows-1251 all the same. Texts therefore cross this boundary
// as Unicode, converted from and to Windows-1251 here and nowhere else.
//
// The driver ties a prepared statement to the transaction it was prepared in, so a
// statement is prepared anew for every run.

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tarnwick/records/device_time.h"
#include "tarnwick/store/queue_database_settings.h"

namespace tarnwick {

QString ToQString(std::string_view cp1251);
std::string ToCp1251(const QString& text);

// A date-time value (days since 1899-12-30) as the civil date and time the database
// stores, to the millisecond; negative values count as the date-time format does
// (the fraction is the time of day whatever the sign).
QDateTime ToQDateTime(DateTime time);
// The date-time value of the date and time `time` shows.
DateTime FromQDateTime(const QDateTime& time);

// Opens a Qt SQL connection named `connection_name` to `database_name` with the
// agent's settings. Throws std::runtime_error with the reason (the connection is
// removed again then).
QSqlDatabase OpenQueueConnection(const QString& connection_name, const std::string& database_name,
                                 const QueueDatabaseSettings& settings);

// A bound value: the placeholder's name as the statement spells it, and the value.
using SqlParameter = std::pair<const char*, QVariant>;

// One connection and its one transaction.
class QueueConnection {
 public:
  // Throws std::runtime_error when the database cannot be opened.
  QueueConnection(const std::string& database_name, const QueueDatabaseSettings& settings);
  // Rolls back what was not committed and closes.
  ~QueueConnection();

  QueueConnection(const QueueConnection&) = delete;
  QueueConnection& operator=(const QueueConnection&) = delete;

  bool InTransaction() const { return active_; }
  void StartTransaction();
  // A commit that fails rolls the transaction back, so the next statement starts
  // afresh, and throws.
  void CommitIfActive();
  void RollbackIfActive();
  // Commit if active, then start a new transaction.
  void Restart() {
    CommitIfActive();
    StartTransaction();
  }

  // Runs `sql` with its parameters bound by name, in the transaction, which starts
  // when none is active. The result is positioned before its first row. Throws
  // std::runtime_error with the database's text.
  QSqlQuery Run(const char* sql, std::initializer_list<SqlParameter> parameters);

  const QString& name() const { return name_; }

 private:
  QSqlDatabase database() const;

  QString name_;
  bool active_ = false;
};

}  // namespace tarnwick
