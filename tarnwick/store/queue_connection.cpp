/*
 * Keeps one attachment, at most one transaction, and prepared statements cached by their SQL text.
 * Run starts a transaction when none is active and prepares a text only once; every transaction
 * end closes all cursors first. Destruction rolls back, frees the statements, then detaches, as
 * statements must end before their attachment.
 */
#include "tarnwick/store/queue_connection.h"

#include <stdexcept>

#include "tarnwick/store/database_parameters.h"

namespace tarnwick {

QueueConnection::QueueConnection(const std::string& database_name,
                                 const QueueDatabaseSettings& settings) {
  try {
    attachment_ = std::make_unique<firebird::Attachment>(database_name, ConnectionBlock(settings));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot open the queue database " + database_name + ": " + e.what());
  }
}

QueueConnection::~QueueConnection() {
  RollbackIfActive();
  statements_.clear();
  attachment_.reset();
}

void QueueConnection::CloseCursors() {
  for (auto& [sql, statement] : statements_)
    statement->CloseCursor();
}

void QueueConnection::StartTransaction() {
  if (transaction_) throw std::logic_error("a transaction is active already");
  transaction_.emplace(*attachment_);
}

void QueueConnection::CommitIfActive() {
  if (!transaction_) return;
  CloseCursors();
  try {
    transaction_->Commit();
  } catch (...) {
    // Commit left the transaction active, so destroying it rolls it back; the next Run then starts
    // a fresh one.
    transaction_.reset();  // rolls back
    throw;
  }
  transaction_.reset();
}

void QueueConnection::RollbackIfActive() {
  if (!transaction_) return;
  CloseCursors();
  transaction_.reset();
}

firebird::Cursor QueueConnection::Run(std::string_view sql,
                                      std::initializer_list<firebird::Parameter> parameters) {
  if (!transaction_) StartTransaction();
  // The transparent hash lets find take the string_view as it is, so a cached text costs no string
  // copy.
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    found = statements_
                .emplace(std::string(sql),
                         std::make_unique<firebird::Statement>(*attachment_, *transaction_, sql))
                .first;
  }
  return found->second->Run(*transaction_, std::span(parameters.begin(), parameters.size()));
}

}  // namespace tarnwick
