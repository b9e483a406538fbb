#pragma once
// A thin layer over Firebird's own client interfaces (firebird/Interface.h): an
// attachment, its transactions, and statements that are prepared once and then run in
// whatever transaction is current, with their values bound by name and their rows read
// column by column. Every failure throws std::runtime_error with Firebird's own text.
//
// Everything here belongs to one thread at a time. Statements and transactions must end
// before their attachment does, and a cursor is read only while the transaction it was
// opened in lasts.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Firebird {
class IAttachment;
class IMessageMetadata;
class IProvider;
class IResultSet;
class IStatement;
class ITransaction;
}  // namespace Firebird

namespace tarnwick::firebird {

// A TIMESTAMP as Firebird keeps it: days since 1858-11-17, and the time of day in ticks
// of 1/10000 s.
struct Timestamp {
  int32_t date = 0;
  uint32_t time = 0;

  bool operator==(const Timestamp&) const = default;
};

inline constexpr int64_t kTicksPerSecond = 10'000;
inline constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// A value for a placeholder: an integer, a text (bytes in the connection's character
// set, passed as they are), the bytes of a BLOB, or a timestamp. Texts and bytes are
// views: what they show must live until the statement has run.
using Value = std::variant<int32_t, std::string_view, std::span<const uint8_t>, Timestamp>;

// `value` for every placeholder called `name`, spelled as the statement spells it (":ORG").
struct Parameter {
  std::string_view name;
  Value value;
};

// Firebird's text for a status vector, its lines joined by "; ".
std::string ErrorText(const intptr_t* status_vector);

class Status;
class Statement;

class Attachment {
 public:
  // Attaches to `database_name` with the database parameter block `dpb`.
  Attachment(const std::string& database_name, std::string_view dpb);
  // Detaches; what is still open is Firebird's to clean up then.
  ~Attachment();

  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  friend class Transaction;
  friend class Statement;

  std::unique_ptr<Status> status_;
  Firebird::IProvider* provider_ = nullptr;
  Firebird::IAttachment* attachment_ = nullptr;
};

// A transaction with Firebird's defaults: snapshot, read-write, waiting for locks.
class Transaction {
 public:
  explicit Transaction(Attachment& attachment);
  // Rolls back unless committed or rolled back already.
  ~Transaction();

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool active() const { return transaction_ != nullptr; }
  // A commit that fails leaves the transaction active, for the caller to roll back.
  void Commit();
  // Never throws: a rollback that fails leaves the rest to Firebird.
  void Rollback();

 private:
  friend class Statement;

  std::unique_ptr<Status> status_;
  Firebird::ITransaction* transaction_ = nullptr;
};

// The rows of one run of a statement: a view of the statement's open cursor. It goes
// stale when the statement runs again or its cursor is closed; reading it then throws
// std::logic_error.
class Cursor {
 public:
  // Moves to the next row; false after the last one (the cursor is closed then) and for
  // a statement that gives no rows.
  bool Next();

  // The columns of the current row, counted from 0. A NULL reads as 0, an empty text or
  // no bytes. A column of another type throws std::runtime_error.
  bool IsNull(unsigned column) const;
  int64_t Integer(unsigned column) const;   // SMALLINT, INTEGER, BIGINT (no scale)
  std::string Text(unsigned column) const;  // CHAR (blanks and all), VARCHAR
  std::vector<uint8_t> Blob(unsigned column) const;
  Timestamp TimestampAt(unsigned column) const;

 private:
  friend class Statement;
  Cursor(Statement& statement, uint64_t run) : statement_(&statement), run_(run) {}
  Statement& statement() const;

  Statement* statement_;
  uint64_t run_;
};

class Statement {
 public:
  // Prepares `sql`, whose placeholders are named (":ORG"), with `transaction`.
  Statement(Attachment& attachment, Transaction& transaction, std::string_view sql);
  // Closes the cursor and frees the statement.
  ~Statement();

  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs the statement in `transaction`; each placeholder takes the value of the
  // parameter of its name. A placeholder without a parameter, or a parameter without a
  // placeholder, throws std::invalid_argument before anything runs. A statement that
  // gives rows opens its cursor, before the first row (a cursor still open from the
  // last run is closed first).
  Cursor Run(Transaction& transaction, std::span<const Parameter> parameters);

  // Closes the cursor, if one is open; every Cursor of this statement goes stale.
  void CloseCursor();

 private:
  friend class Cursor;
  struct Column;
  struct InputSlot;

  void BindInputs(Transaction& transaction, std::span<const Parameter> parameters);
  void BuildInputMessage();
  void WriteBlob(Transaction& transaction, std::span<const uint8_t> bytes, unsigned char* id);
  bool Fetch();
  const Column& ColumnOfRow(unsigned column) const;
  std::vector<uint8_t> ReadBlob(const unsigned char* id);

  Attachment& attachment_;
  std::unique_ptr<Status> status_;
  Firebird::IStatement* statement_ = nullptr;
  bool has_cursor_ = false;
  std::vector<std::string> names_;  // the placeholders in order

  Firebird::IMessageMetadata* described_input_ = nullptr;
  std::vector<InputSlot> slots_;
  Firebird::IMessageMetadata* input_ = nullptr;  // the message as the values are sent
  std::vector<unsigned char> input_buffer_;

  Firebird::IMessageMetadata* output_ = nullptr;
  std::vector<Column> columns_;
  std::vector<unsigned char> output_buffer_;

  Firebird::IResultSet* cursor_ = nullptr;
  Firebird::ITransaction* cursor_transaction_ = nullptr;
  uint64_t run_ = 0;     // counts the cursors opened and closed before their end
  bool on_row_ = false;  // the output buffer holds a row of the current cursor
};

}  // namespace tarnwick::firebird
