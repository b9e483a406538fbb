#pragma once
// Where the queue database lies and how it is reached, and making a new one.

#include <string>
#include <string_view>

namespace tarnwick {

// The database file inside the [Base] Path folder.
inline constexpr std::string_view kQueueDatabaseFileName = "DAZARERIZEDAV.FDB";

// Where and as whom the queue database is reached.
struct QueueDatabaseSettings {
  // [Base] Path: a local folder (the embedded engine opens the file itself), or
  // "host:/folder", "host/port:/folder" for a database on a Firebird server.
  std::string path;
  std::string user = "sysdba";  // [Base] User
  std::string password;         // deciphered; the embedded engine does not check it
};

// `path` + "/DAZARERIZEDAV.FDB".
std::string QueueDatabaseName(std::string_view path);

// Whether Firebird reaches `database_name` through a server: a host name and ":" come
// before the path ("host:/db", "host/3050:/db", "inet://host/db"). As the Firebird
// client reads names, that is any name with a colon after its first character, a
// folder name with a colon too. Anything else is a file the embedded engine opens.
bool IsServerDatabaseName(std::string_view database_name);

// Creates the database with its tables, generators and indexes (default character set
// WIN1251, dialect 3), on a server too. Throws std::runtime_error when the database
// exists already (for a local file, checked before anything is touched) or cannot be
// created; a database whose schema failed half-way is dropped again. A local file is
// made under its name + kMakingSuffix and renamed once its schema is whole: a process
// killed meanwhile leaves no database under the real name.
void CreateQueueDatabase(const QueueDatabaseSettings& settings);
inline constexpr std::string_view kMakingSuffix = ".new";

}  // namespace tarnwick
