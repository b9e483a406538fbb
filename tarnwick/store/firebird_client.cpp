/*
 * Wraps Firebird's object client API in owning objects: an Attachment to a database, Transactions
 * on it, Statements prepared with named placeholders, and Cursors over a statement's rows. Each
 * object has its own Status. Calls that do work go through a throwing wrapper, while destructors
 * and clean-up use a quiet one and release an interface themselves when closing or freeing fails.
 * A Statement builds its input message from the kinds of values it is given and reads every row
 * into one output buffer. A Cursor keeps the run number it came from and refuses to read once the
 * statement has run again or closed its cursor.
 */
#include "tarnwick/store/firebird_client.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tarnwick/store/sql_placeholders.h"

namespace tarnwick::firebird {
namespace {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

// The SQL dialect that every prepare passes.
constexpr unsigned kSqlDialect = 3;
// BLOBs are written in segments of at most this many bytes; a segment's length is a
// 16-bit number on the wire.
constexpr size_t kBlobSegment = 32 * 1024;
// The longest VARCHAR a message carries, in bytes.
constexpr size_t kMaxVaryingLength = 32'765;

Firebird::IMaster* Master() {
  // Fetched once, at the first use, and shared by every object in the process.
  static Firebird::IMaster* const master = Firebird::fb_get_master_interface();
  return master;
}

// A status through which every failed call throws std::runtime_error with Firebird's
// text, right where the call returns.
class ThrowingStatus : public Firebird::BaseStatusWrapper<ThrowingStatus> {
 public:
  explicit ThrowingStatus(IStatus* status) : BaseStatusWrapper(status) {}

  static void checkException(ThrowingStatus* status) {
    // Only a status that a call has used and that now holds errors throws; warnings alone do not.
    if (status->dirty && (status->getState() & IStatus::STATE_ERRORS)) {
      throw std::runtime_error(ErrorText(status->getErrors()));
    }
  }
};

bool Failed(CheckStatusWrapper* status) {
  return (status->getState() & IStatus::STATE_ERRORS) != 0;
}

template <typename T>
void Store(unsigned char* at, const T& value) {
  // Copies through memcpy, because offsets in Firebird's message buffers need not be aligned for
  // T.
  std::memcpy(at, &value, sizeof value);
}

template <typename T>
T Load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool IsText(unsigned type) {
  return type == SQL_TEXT || type == SQL_VARYING;
}

}  // namespace

// One status for the calls of one object: `throwing` for the work, `quiet` for the
// clean-up calls that must not throw.
class Status {
 public:
  // Both wrappers share the one raw status, which is disposed exactly once in the destructor;
  // copying is deleted so that no second copy disposes it again.
  Status() : raw_(Master()->getStatus()), throwing_(raw_), quiet_(raw_) {}
  ~Status() { raw_->dispose(); }

  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  ThrowingStatus* throwing() { return &throwing_; }
  CheckStatusWrapper* quiet() { return &quiet_; }

 private:
  IStatus* raw_;
  ThrowingStatus throwing_;
  CheckStatusWrapper quiet_;
};

std::string ErrorText(const intptr_t* status_vector) {
  std::string text;
  char line[1024];
  const ISC_STATUS* cursor = status_vector;
  // Each call writes the next message into `line` and advances the cursor through the vector; the
  // messages are joined with "; ". A vector that yields no message gives a fixed text instead of
  // an empty one.
  while (fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "unknown Firebird error" : text;
}

// --- Attachment ----------------------------------------------------------------------

Attachment::Attachment(const std::string& database_name, std::string_view dpb)
    : status_(std::make_unique<Status>()), provider_(Master()->getDispatcher()) {
  // If attaching throws, the constructor does not complete and the destructor never runs, so the
  // provider is released here before rethrowing.
  try {
    attachment_ = provider_->attachDatabase(status_->throwing(), database_name.c_str(),
                                            static_cast<unsigned>(dpb.size()),
                                            reinterpret_cast<const unsigned char*>(dpb.data()));
  } catch (...) {
    provider_->release();
    throw;
  }
}

Attachment::~Attachment() {
  // A successful detach releases the interface; a failed one leaves that to us.
  CheckStatusWrapper* status = status_->quiet();
  attachment_->detach(status);
  if (Failed(status)) attachment_->release();
  // The provider is released whether or not the detach succeeded.
  provider_->release();
}

// --- Transaction ---------------------------------------------------------------------

Transaction::Transaction(Attachment& attachment) : status_(std::make_unique<Status>()) {
  // Started without a parameter block, so Firebird's default transaction options apply.
  transaction_ = attachment.attachment_->startTransaction(status_->throwing(), 0, nullptr);
}

Transaction::~Transaction() {
  // A transaction that was never committed is rolled back when it goes out of scope, so an
  // exception between its start and Commit undoes its work.
  Rollback();
}

void Transaction::Commit() {
  if (transaction_ == nullptr) throw std::logic_error("commit without a transaction");
  transaction_->commit(status_->throwing());
  // Cleared only after a successful commit; if commit throws, the transaction stays set and the
  // destructor rolls it back.
  transaction_ = nullptr;
}

void Transaction::Rollback() {
  if (transaction_ == nullptr) return;
  CheckStatusWrapper* status = status_->quiet();
  transaction_->rollback(status);
  // A successful rollback releases the interface; a failed one leaves that to this code, as with
  // detach.
  if (Failed(status)) transaction_->release();
  transaction_ = nullptr;
}

// --- Statement -----------------------------------------------------------------------

struct Statement::Column {
  unsigned type = 0;
  unsigned length = 0;
  int scale = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

struct Statement::InputSlot {
  // As Firebird describes the placeholder.
  unsigned described_type = 0;
  unsigned described_length = 0;
  unsigned charset = 0;
  // As the value is sent.
  unsigned type = 0;
  unsigned length = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

Statement::Statement(Attachment& attachment, Transaction& transaction, std::string_view sql)
    : attachment_(attachment), status_(std::make_unique<Status>()) {
  // Preparing needs an active transaction, because prepare takes its handle.
  if (!transaction.active()) throw std::logic_error("prepare without a transaction");
  ThrowingStatus* status = status_->throwing();
  // The named placeholders become positional ones. names_ keeps the names in position order, so
  // input slot i is matched to a given value by names_[i].
  PositionalSql positional = ToPositionalPlaceholders(sql);
  names_ = std::move(positional.names);
  try {
    statement_ = attachment_.attachment_->prepare(
        status, transaction.transaction_, static_cast<unsigned>(positional.text.size()),
        positional.text.c_str(), kSqlDialect, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    has_cursor_ = (statement_->getFlags(status) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;

    described_input_ = statement_->getInputMetadata(status);
    const unsigned inputs = described_input_->getCount(status);
    // Every described input must have exactly one name, or values bound by name could land in the
    // wrong slot; the message quotes the statement's text.
    if (inputs != names_.size()) {
      throw std::runtime_error("the statement takes " + std::to_string(inputs) +
                               " values but names " + std::to_string(names_.size()) + ": " +
                               std::string(sql));
    }
    slots_.resize(inputs);
    for (unsigned i = 0; i < inputs; ++i) {
      // Clearing the lowest bit drops Firebird's nullable marker, so a nullable SQL_LONG compares
      // equal to SQL_LONG.
      slots_[i].described_type = described_input_->getType(status, i) & ~1u;
      slots_[i].described_length = described_input_->getLength(status, i);
      slots_[i].charset = described_input_->getCharSet(status, i);
    }

    output_ = statement_->getOutputMetadata(status);
    const unsigned outputs = output_->getCount(status);
    columns_.resize(outputs);
    for (unsigned i = 0; i < outputs; ++i) {
      columns_[i] = {
          .type = output_->getType(status, i) & ~1u,
          .length = output_->getLength(status, i),
          .scale = output_->getScale(status, i),
          .offset = output_->getOffset(status, i),
          .null_offset = output_->getNullOffset(status, i),
      };
    }
    // One buffer serves every row: each fetch overwrites it, so a row's values can be read only
    // until the next fetch.
    output_buffer_.assign(output_->getMessageLength(status), 0);
  } catch (...) {
    // The destructor will not run for a constructor that throws, so everything obtained so far is
    // released here.
    if (output_ != nullptr) output_->release();
    if (described_input_ != nullptr) described_input_->release();
    if (statement_ != nullptr) {
      CheckStatusWrapper* quiet = status_->quiet();
      statement_->free(quiet);
      if (Failed(quiet)) statement_->release();
    }
    throw;
  }
}

Statement::~Statement() {
  // The cursor is closed before the statement it belongs to is freed. input_ stays null until a
  // run has built a message.
  CloseCursor();
  if (input_ != nullptr) input_->release();
  output_->release();
  described_input_->release();
  CheckStatusWrapper* status = status_->quiet();
  statement_->free(status);
  if (Failed(status)) statement_->release();
}

void Statement::CloseCursor() {
  on_row_ = false;
  // on_row_ is cleared even when there is no cursor, so column reads fail after this.
  if (cursor_ == nullptr) return;
  CheckStatusWrapper* status = status_->quiet();
  cursor_->close(status);
  if (Failed(status)) cursor_->release();
  cursor_ = nullptr;
  cursor_transaction_ = nullptr;
  // Bumping run_ makes every Cursor handed out for the closed run refuse to read.
  ++run_;
}

Cursor Statement::Run(Transaction& transaction, std::span<const Parameter> parameters) {
  if (!transaction.active()) throw std::logic_error("a statement run without a transaction");
  CloseCursor();
  // Run bumps run_ as well, so earlier Cursors are stale even when no cursor was open. With run_
  // at 3, this Cursor holds 4, and the next Run moves run_ to 5.
  ++run_;
  BindInputs(transaction, parameters);
  ThrowingStatus* status = status_->throwing();
  // A statement with no inputs passes no buffer.
  void* input = input_buffer_.empty() ? nullptr : input_buffer_.data();
  if (has_cursor_) {
    cursor_ = statement_->openCursor(status, transaction.transaction_, input_, input, output_, 0);
    // The cursor's transaction is kept so that ReadBlob can open BLOBs while rows are fetched.
    cursor_transaction_ = transaction.transaction_;
  } else {
    // A statement without a cursor runs here, once and at once.
    statement_->execute(status, transaction.transaction_, input_, input, output_,
                        output_buffer_.data());
  }
  return Cursor(*this, run_);
}

void Statement::BindInputs(Transaction& transaction, std::span<const Parameter> parameters) {
  // A value naming no placeholder is refused before anything is bound.
  for (const Parameter& parameter : parameters) {
    if (std::find(names_.begin(), names_.end(), parameter.name) == names_.end()) {
      throw std::invalid_argument(std::string(parameter.name) +
                                  " is no placeholder of the statement");
    }
  }
  std::vector<const Value*> values(slots_.size());
  // The first run of a statement that has inputs always builds the message.
  bool layout_changed = input_ == nullptr && !slots_.empty();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const auto given = std::find_if(parameters.begin(), parameters.end(),
                                    [&](const Parameter& p) { return p.name == names_[i]; });
    if (given == parameters.end()) throw std::invalid_argument("no value for " + names_[i]);
    values[i] = &given->value;
    InputSlot& slot = slots_[i];
    unsigned type = 0;
    unsigned length = 0;
    if (std::holds_alternative<int32_t>(*values[i])) {
      type = SQL_LONG;
      length = sizeof(int32_t);
    } else if (const auto* text = std::get_if<std::string_view>(values[i])) {
      // A text longer than the placeholder's own length goes as it is, for Firebird to
      // judge (trailing blanks may go; anything else is an error).
      if (text->size() > kMaxVaryingLength) {
        throw std::invalid_argument("a text of " + std::to_string(text->size()) + " bytes for " +
                                    names_[i] + ": Firebird takes at most " +
                                    std::to_string(kMaxVaryingLength));
      }
      type = SQL_VARYING;
      length = static_cast<unsigned>(text->size());
      // A text is sent at no less than the placeholder's own length, so that texts of different
      // sizes share one layout. For an 80-byte placeholder, a 5-byte text goes at length 80, while
      // a 100-byte text goes at 100 and forces a rebuild.
      if (IsText(slot.described_type)) length = std::max(length, slot.described_length);
    } else if (std::holds_alternative<std::span<const uint8_t>>(*values[i])) {
      type = SQL_BLOB;
      length = sizeof(ISC_QUAD);
    } else {
      type = SQL_TIMESTAMP;
      length = sizeof(ISC_TIMESTAMP);
    }
    // The message is rebuilt only when some slot's type or length differs from the last run;
    // repeated runs with values of the same shapes reuse input_ and its buffer.
    if (type != slot.type || length != slot.length) {
      slot.type = type;
      slot.length = length;
      layout_changed = true;
    }
  }
  if (layout_changed) BuildInputMessage();

  for (size_t i = 0; i < slots_.size(); ++i) {
    const InputSlot& slot = slots_[i];
    unsigned char* at = input_buffer_.data() + slot.offset;
    // The null indicator is always zero: every value is sent as non-NULL.
    Store<int16_t>(input_buffer_.data() + slot.null_offset, 0);
    if (const auto* number = std::get_if<int32_t>(values[i])) {
      Store<int32_t>(at, *number);
    } else if (const auto* text = std::get_if<std::string_view>(values[i])) {
      // A VARYING value in a message is a 2-byte length followed by the bytes; the slot's length
      // is at least the text's size, so the bytes fit.
      Store<uint16_t>(at, static_cast<uint16_t>(text->size()));
      std::memcpy(at + sizeof(uint16_t), text->data(), text->size());
    } else if (const auto* bytes = std::get_if<std::span<const uint8_t>>(values[i])) {
      // The bytes are first written as a new BLOB in this transaction; only its id goes into the
      // message.
      WriteBlob(transaction, *bytes, at);
    } else {
      const Timestamp& time = std::get<Timestamp>(*values[i]);
      Store<ISC_TIMESTAMP>(at, ISC_TIMESTAMP{time.date, time.time});
    }
  }
}

void Statement::BuildInputMessage() {
  ThrowingStatus* status = status_->throwing();
  // The builder starts from the described metadata, and every slot's type, length and scale are
  // then set from the values.
  Firebird::IMetadataBuilder* builder = described_input_->getBuilder(status);
  Firebird::IMessageMetadata* message = nullptr;
  try {
    for (unsigned i = 0; i < slots_.size(); ++i) {
      const InputSlot& slot = slots_[i];
      builder->setType(status, i, slot.type);
      builder->setSubType(status, i, 0);
      builder->setLength(status, i, slot.length);
      builder->setScale(status, i, 0);
      // Texts go in the character set Firebird describes for a text placeholder: the
      // connection's.
      builder->setCharSet(status, i, IsText(slot.described_type) ? slot.charset : 0);
    }
    message = builder->getMetadata(status);
    for (unsigned i = 0; i < slots_.size(); ++i) {
      slots_[i].offset = message->getOffset(status, i);
      slots_[i].null_offset = message->getNullOffset(status, i);
    }
    // The buffer is sized to the new message and zeroed; the slot offsets above point into it.
    input_buffer_.assign(message->getMessageLength(status), 0);
  } catch (...) {
    builder->release();
    if (message != nullptr) message->release();
    // The slots' types no longer match any message: the next run builds one afresh.
    for (InputSlot& slot : slots_)
      slot.type = 0;
    throw;
  }
  builder->release();
  // The old message is released only after the new one is fully built, so a failed build leaves
  // input_ as it was.
  if (input_ != nullptr) input_->release();
  input_ = message;
}

void Statement::WriteBlob(Transaction& transaction, std::span<const uint8_t> bytes,
                          unsigned char* id) {
  ThrowingStatus* status = status_->throwing();
  ISC_QUAD blob_id{};
  Firebird::IBlob* blob =
      attachment_.attachment_->createBlob(status, transaction.transaction_, &blob_id, 0, nullptr);
  try {
    // 70,000 bytes go as segments of 32,768, 32,768 and 4,464 bytes. Empty bytes write no segment,
    // but a BLOB is still created and closed.
    for (size_t done = 0; done < bytes.size(); done += kBlobSegment) {
      const size_t length = std::min(kBlobSegment, bytes.size() - done);
      blob->putSegment(status, static_cast<unsigned>(length), bytes.data() + done);
    }
    blob->close(status);
  } catch (...) {
    CheckStatusWrapper* quiet = status_->quiet();
    blob->cancel(quiet);
    if (Failed(quiet)) blob->release();
    throw;
  }
  // The id is stored only after the BLOB has been closed.
  Store<ISC_QUAD>(id, blob_id);
}

bool Statement::Fetch() {
  on_row_ = false;
  if (cursor_ == nullptr) return false;
  // RESULT_OK means a row was written into the output buffer; any other result is taken as the end
  // of the rows.
  if (cursor_->fetchNext(status_->throwing(), output_buffer_.data()) == IStatus::RESULT_OK) {
    on_row_ = true;
    return true;
  }
  // The end: the cursor goes now, while its transaction surely lasts.
  CheckStatusWrapper* status = status_->quiet();
  cursor_->close(status);
  if (Failed(status)) cursor_->release();
  cursor_ = nullptr;
  cursor_transaction_ = nullptr;
  return false;
}

const Statement::Column& Statement::ColumnOfRow(unsigned column) const {
  // A column can be read only while on a row: between Run and the first Next, or after Next
  // returned false, reading throws.
  if (!on_row_) throw std::logic_error("a column read without a current row");
  if (column >= columns_.size()) {
    throw std::out_of_range("no column " + std::to_string(column) + " in the rows");
  }
  return columns_[column];
}

std::vector<uint8_t> Statement::ReadBlob(const unsigned char* id) {
  ThrowingStatus* status = status_->throwing();
  // The BLOB is opened in the transaction its cursor was opened in, so that transaction must still
  // be open.
  ISC_QUAD blob_id = Load<ISC_QUAD>(id);
  Firebird::IBlob* blob =
      attachment_.attachment_->openBlob(status, cursor_transaction_, &blob_id, 0, nullptr);
  std::vector<uint8_t> bytes;
  try {
    for (;;) {
      const size_t done = bytes.size();
      // The bytes grow by a segment, the read goes into that tail, and they then shrink to what
      // was read. A 40,000-byte BLOB reads 32,768 bytes, then 7,232, then no data.
      bytes.resize(done + kBlobSegment);
      unsigned length = 0;
      const int result = blob->getSegment(status, static_cast<unsigned>(kBlobSegment),
                                          bytes.data() + done, &length);
      bytes.resize(done + length);
      // Only the end of data stops the loop; every other result reads on.
      if (result == IStatus::RESULT_NO_DATA) break;
    }
    blob->close(status);
  } catch (...) {
    CheckStatusWrapper* quiet = status_->quiet();
    blob->close(quiet);
    if (Failed(quiet)) blob->release();
    throw;
  }
  return bytes;
}

// --- Cursor --------------------------------------------------------------------------

Statement& Cursor::statement() const {
  // A Cursor may read only while its run number equals the statement's current one.
  if (statement_->run_ != run_) {
    throw std::logic_error("rows read after their statement ran again or their cursor closed");
  }
  return *statement_;
}

bool Cursor::Next() {
  return statement().Fetch();
}

bool Cursor::IsNull(unsigned column) const {
  const Statement& s = statement();
  const Statement::Column& c = s.ColumnOfRow(column);
  // A non-zero null indicator means NULL.
  return Load<int16_t>(s.output_buffer_.data() + c.null_offset) != 0;
}

namespace {

std::runtime_error WrongType(unsigned column, const char* wanted) {
  return std::runtime_error("column " + std::to_string(column) + " is not " + wanted);
}

}  // namespace

int64_t Cursor::Integer(unsigned column) const {
  // NULL reads as 0, just as Text gives an empty string, Blob an empty vector and TimestampAt a
  // zero timestamp; only IsNull tells NULL from those values.
  if (IsNull(column)) return 0;
  const Statement& s = statement();
  // No range check is needed here, because IsNull has already gone through ColumnOfRow.
  const Statement::Column& c = s.columns_[column];
  const unsigned char* at = s.output_buffer_.data() + c.offset;
  // Only integers without a scale are read; a NUMERIC column with a scale throws.
  if (c.scale == 0) {
    switch (c.type) {
      case SQL_SHORT:
        return Load<int16_t>(at);
      case SQL_LONG:
        return Load<int32_t>(at);
      case SQL_INT64:
        return Load<int64_t>(at);
    }
  }
  throw WrongType(column, "an integer");
}

std::string Cursor::Text(unsigned column) const {
  if (IsNull(column)) return {};
  const Statement& s = statement();
  const Statement::Column& c = s.columns_[column];
  const char* at = reinterpret_cast<const char*>(s.output_buffer_.data() + c.offset);
  // A CHAR column comes back at its full length, padding blanks included.
  if (c.type == SQL_TEXT) return std::string(at, c.length);
  if (c.type == SQL_VARYING) {
    const uint16_t length = Load<uint16_t>(reinterpret_cast<const unsigned char*>(at));
    // The stored length is capped at the column's length.
    return std::string(at + sizeof(uint16_t), std::min<size_t>(length, c.length));
  }
  throw WrongType(column, "a text");
}

std::vector<uint8_t> Cursor::Blob(unsigned column) const {
  if (IsNull(column)) return {};
  Statement& s = statement();
  const Statement::Column& c = s.columns_[column];
  if (c.type != SQL_BLOB) throw WrongType(column, "a BLOB");
  // The BLOB's content is read through the statement, in the cursor's transaction.
  return s.ReadBlob(s.output_buffer_.data() + c.offset);
}

Timestamp Cursor::TimestampAt(unsigned column) const {
  if (IsNull(column)) return {};
  const Statement& s = statement();
  const Statement::Column& c = s.columns_[column];
  if (c.type != SQL_TIMESTAMP) throw WrongType(column, "a TIMESTAMP");
  const auto time = Load<ISC_TIMESTAMP>(s.output_buffer_.data() + c.offset);
  // Firebird's date and time fields map to the day count and the ticks of the time of day.
  return {time.timestamp_date, time.timestamp_time};
}

}  // namespace tarnwick::firebird
