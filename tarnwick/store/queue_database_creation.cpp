// Creating the queue database through the Firebird client's own calls: Qt SQL can
// only open a database that exists. The database parameters go in a parameter block,
// never into SQL text.
#include <ibase.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/store/embedded_engine.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/store/schema_script.h"

namespace tarnwick {
namespace {

constexpr int kSqlDialect = 3;
constexpr int kPageSize = 8192;
constexpr const char* kCharacterSet = "WIN1251";

std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char line[1024];
  const ISC_STATUS* cursor = status;
  while (fb_interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "unknown Firebird error" : text;
}

class ParameterBlock {
 public:
  ParameterBlock() { bytes_.push_back(isc_dpb_version1); }

  void AddText(uint8_t tag, const std::string& value, const char* what) {
    if (value.size() > 255) throw std::runtime_error(std::string(what) + " is too long");
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(static_cast<char>(value.size()));
    bytes_.append(value);
  }
  void AddFlag(uint8_t tag) {
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(0);
  }
  void AddInt(uint8_t tag, int32_t value) {
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(4);
    for (int i = 0; i < 4; ++i)
      bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Closes the attachment (and rolls back an unfinished transaction) on every way out.
class Attachment {
 public:
  ~Attachment() {
    ISC_STATUS_ARRAY status;
    if (transaction != 0) isc_rollback_transaction(status, &transaction);
    if (database != 0) isc_detach_database(status, &database);
  }

  // Removes the database again: a half-made schema would be taken for a whole one.
  void Drop() {
    ISC_STATUS_ARRAY status;
    if (transaction != 0) isc_rollback_transaction(status, &transaction);
    if (database != 0 && isc_drop_database(status, &database) != 0) {
      isc_detach_database(status, &database);
    }
  }

  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;
};

void RunSchema(Attachment& attachment, const std::string& name) {
  ISC_STATUS_ARRAY status;
  if (isc_start_transaction(status, &attachment.transaction, 1, &attachment.database, 0, nullptr) !=
      0) {
    throw std::runtime_error("cannot start the schema of " + name + ": " + StatusText(status));
  }
  for (const std::string& statement : SplitSqlScript(QueueSchemaScript())) {
    if (isc_dsql_execute_immediate(status, &attachment.database, &attachment.transaction, 0,
                                   statement.c_str(), kSqlDialect, nullptr) != 0) {
      throw std::runtime_error("cannot make the schema of " + name + ": " + StatusText(status) +
                               " (in: " + statement + ")");
    }
  }
  if (isc_commit_transaction(status, &attachment.transaction) != 0) {
    throw std::runtime_error("cannot commit the schema of " + name + ": " + StatusText(status));
  }
}

}  // namespace

std::string QueueDatabaseName(std::string_view path) {
  return std::string(path) + "/" + std::string(kQueueDatabaseFileName);
}

bool IsServerDatabaseName(std::string_view database_name) {
  // The Firebird client reads any colon after the first character as the end of a
  // host name (with a "/port" perhaps), even inside what looks like a path.
  const size_t colon = database_name.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
#ifdef _WIN32
  if (colon == 1) return false;  // a drive letter
#endif
  return true;
}

void CreateQueueDatabase(const QueueDatabaseSettings& settings) {
  PrepareEmbeddedEngine();
  const std::string name = QueueDatabaseName(settings.path);
  if (!IsServerDatabaseName(name)) {
    std::error_code error;
    if (std::filesystem::exists(name, error)) {
      throw std::runtime_error("the queue database " + name + " exists already");
    }
  }

  // User and password travel as Qt's driver sends them when it connects: UTF-8. The
  // block says so; the client would otherwise take its texts for the locale's, which
  // the plain C locale cannot hold.
  ParameterBlock parameters;
  parameters.AddFlag(isc_dpb_utf8_filename);
  parameters.AddText(isc_dpb_user_name, common::Cp1251ToUtf8(settings.user),
                     "the database user name");
  parameters.AddText(isc_dpb_password, common::Cp1251ToUtf8(settings.password),
                     "the database password");
  parameters.AddInt(isc_dpb_sql_dialect, kSqlDialect);
  parameters.AddInt(isc_dpb_page_size, kPageSize);
  parameters.AddText(isc_dpb_set_db_charset, kCharacterSet, "the character set");
  // The texts of this block are UTF-8, as those of Qt's driver are.
  parameters.AddText(isc_dpb_lc_ctype, "UTF8", "the connection character set");

  Attachment attachment;
  ISC_STATUS_ARRAY status;
  if (isc_create_database(status, 0, name.c_str(), &attachment.database,
                          static_cast<short>(parameters.bytes().size()), parameters.bytes().data(),
                          0) != 0) {
    throw std::runtime_error("cannot create the queue database " + name + ": " +
                             StatusText(status));
  }
  try {
    RunSchema(attachment, name);
  } catch (...) {
    attachment.Drop();
    throw;
  }
}

}  // namespace tarnwick
