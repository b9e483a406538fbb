#pragma once
// The queue database's one connection and its one transaction, over Firebird's own
// client (firebird_client.h). The connection character set is WIN1251, so the agent's
// Windows-1251 texts reach the WIN1251 columns, and come back, byte for byte.
//
// Each statement text is prepared once, when it is first run, and runs from then on in
// whatever transaction is current; the prepared statements are freed before the
// connection closes.

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarnwick/store/firebird_client.h"
#include "tarnwick/store/queue_database_settings.h"

namespace tarnwick {

class QueueConnection {
 public:
  // Throws std::runtime_error "cannot open the queue database NAME: REASON" when the
  // database cannot be opened.
  QueueConnection(const std::string& database_name, const QueueDatabaseSettings& settings);
  // Rolls back what was not committed and closes.
  ~QueueConnection();

  QueueConnection(const QueueConnection&) = delete;
  QueueConnection& operator=(const QueueConnection&) = delete;

  bool InTransaction() const { return transaction_.has_value(); }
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
  // when none is active. The rows, if the statement gives any, are positioned before
  // their first; they can be read until `sql` runs again or the transaction ends.
  // Throws std::runtime_error with the database's text.
  firebird::Cursor Run(std::string_view sql, std::initializer_list<firebird::Parameter> parameters);

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  // Closes every open cursor: a cursor must not outlive its transaction.
  void CloseCursors();

  std::unique_ptr<firebird::Attachment> attachment_;
  std::optional<firebird::Transaction> transaction_;
  std::unordered_map<std::string, std::unique_ptr<firebird::Statement>, TextHash, std::equal_to<>>
      statements_;
};

}  // namespace tarnwick
