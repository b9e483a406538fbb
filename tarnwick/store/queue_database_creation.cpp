// Creating the queue database through the Firebird client's legacy calls. The database
// parameters go in a parameter block, never into SQL text.
#include <ibase.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/store/database_parameters.h"
#include "tarnwick/store/embedded_engine.h"
#include "tarnwick/store/firebird_client.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/store/schema_script.h"

namespace tarnwick {
namespace {

constexpr int kSqlDialect = 3;
constexpr int kPageSize = 8192;
constexpr const char* kCharacterSet = "WIN1251";

// Closes the attachment (and rolls back an unfinished transaction) on every way out.
class Attachment {
 public:
  ~Attachment() {
    ISC_STATUS_ARRAY status;
    if (transaction != 0) isc_rollback_transaction(status, &transaction);
    if (database != 0) isc_detach_database(status, &database);
  }

  // Detaches, so that the file may be renamed; false when the engine refused.
  bool Detach(ISC_STATUS* status) {
    if (isc_detach_database(status, &database) != 0) return false;
    database = 0;
    return true;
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
    throw std::runtime_error("cannot start the schema of " + name + ": " +
                             firebird::ErrorText(status));
  }
  for (const std::string& statement : SplitSqlScript(QueueSchemaScript())) {
    if (isc_dsql_execute_immediate(status, &attachment.database, &attachment.transaction, 0,
                                   statement.c_str(), kSqlDialect, nullptr) != 0) {
      throw std::runtime_error("cannot make the schema of " + name + ": " +
                               firebird::ErrorText(status) + " (in: " + statement + ")");
    }
  }
  if (isc_commit_transaction(status, &attachment.transaction) != 0) {
    throw std::runtime_error("cannot commit the schema of " + name + ": " +
                             firebird::ErrorText(status));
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
  // A local database is made under a name of its own and takes its real name only once
  // its schema is whole, so that a start killed in the middle of it leaves no half-made
  // database behind for the next start to open as it is. What such a start left under
  // the making name is made again.
  const bool local = !IsServerDatabaseName(name);
  const std::string making = local ? name + std::string(kMakingSuffix) : name;
  if (local) {
    std::error_code error;
    if (std::filesystem::exists(name, error)) {
      throw std::runtime_error("the queue database " + name + " exists already");
    }
    std::filesystem::remove(making, error);
  }

  // Name, user and password go as every connection sends them.
  ParameterBlock parameters = CredentialsBlock(settings);
  parameters.AddInt(isc_dpb_sql_dialect, kSqlDialect);
  parameters.AddInt(isc_dpb_page_size, kPageSize);
  parameters.AddText(isc_dpb_set_db_charset, kCharacterSet, "the character set");
  // The schema's texts are plain ASCII; the block's own texts are UTF-8.
  parameters.AddText(isc_dpb_lc_ctype, "UTF8", "the connection character set");

  Attachment attachment;
  ISC_STATUS_ARRAY status;
  if (isc_create_database(status, 0, making.c_str(), &attachment.database,
                          static_cast<short>(parameters.bytes().size()), parameters.bytes().data(),
                          0) != 0) {
    throw std::runtime_error("cannot create the queue database " + name + ": " +
                             firebird::ErrorText(status));
  }
  try {
    RunSchema(attachment, name);
  } catch (...) {
    attachment.Drop();
    throw;
  }
  if (!local) return;
  if (!attachment.Detach(status)) {
    attachment.Drop();
    throw std::runtime_error("cannot close the new queue database " + name + ": " +
                             firebird::ErrorText(status));
  }
  std::error_code error;
  std::filesystem::rename(making, name, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(making, ignored);
    throw std::runtime_error("cannot give the new queue database its name " + name + ": " +
                             error.message());
  }
}

}  // namespace tarnwick
