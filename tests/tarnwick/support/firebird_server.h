#pragma once
// A Firebird server of a test's own, and Firebird's own isql-fb.
//
// The server is Debian's packaged Firebird 3 (firebird3.0-server), started as a child
// process in a private temporary root: its own firebird.conf (a free TCP port on
// 127.0.0.1 only), its own security database whose SYSDBA password the test chooses,
// its own lock and temporary folders. Nothing of the packaged service is used or
// touched, so it runs next to a system server, as root and as an ordinary user.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing_support {

// What one run of isql-fb gave.
struct IsqlRun {
  int exit_code = -1;  // 128 + signal for a signalled end
  std::string output;  // standard output, the bytes as isql wrote them
  std::string errors;  // standard error
};

// Runs isql-fb with `arguments`, reading `script` from a file (-i) and without a
// terminal. `environment` entries (NAME=VALUE) replace ours of the same name. Throws
// std::runtime_error when isql-fb cannot be run or has not ended within `limit` (it is
// killed then).
IsqlRun RunIsql(const std::vector<std::string>& arguments, std::string_view script,
                const std::vector<std::string>& environment = {},
                std::chrono::seconds limit = std::chrono::seconds(180));

// One row of isql's SET LIST ON output: column name (or alias) to the value as printed,
// trailing blanks kept; NULL shows as "<null>", OCTETS texts as hexadecimal digits.
using IsqlRow = std::map<std::string, std::string>;
std::vector<IsqlRow> ParseIsqlList(std::string_view output);

// `text` as a quoted SQL string literal.
std::string SqlLiteral(std::string_view text);

// Points the Firebird client and embedded engine of the test program, and the isql-fb
// it starts, at a lock folder of the program's own, removed when the tests have ended:
// the engine leaves a lock file of every database it has opened in that folder. Register
// it with ::testing::AddGlobalTestEnvironment, so that it is in place before the first
// test touches Firebird.
class PrivateLockFolder : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::filesystem::path folder_;
};

class FirebirdServer {
 public:
  // Why no server can be started on this machine (its program is not installed), or
  // nothing when one can.
  static std::optional<std::string> Unavailable();

  // Makes the root, its security database with user SYSDBA and `sysdba_password`, and
  // starts the server; returns once it listens. Throws std::runtime_error, with what
  // the server wrote, when it does not come up; nothing is left behind then.
  explicit FirebirdServer(std::string sysdba_password);
  // Stops the server and removes its root with every database in it.
  ~FirebirdServer();

  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  // A folder inside the root for the test's databases; the server can write there.
  const std::filesystem::path& data_folder() const { return data_; }
  // How a client names `path` (a file or a folder on this machine) through this server:
  // "127.0.0.1/PORT:" + path.
  std::string Remote(const std::filesystem::path& path) const;

  // Creates the database `file` through this server with default character set WIN1251
  // and runs `schema` (an isql script) in it. Throws std::runtime_error with isql's
  // messages when anything fails.
  void CreateDatabase(const std::filesystem::path& file, std::string_view schema) const;

  // Stops the server now: asked to end, then killed if it has not ended within a few
  // seconds. Idempotent; the root stays until destruction.
  void Stop();

 private:
  // Runs `script` with isql-fb as SYSDBA, connected to `database` through this server
  // when it is given; otherwise the script connects or creates on its own.
  IsqlRun Isql(std::string_view script, const std::filesystem::path& database = {}) const;
  void MakeRoot();
  void MakeSecurityDatabase();
  void WriteConfiguration(int port);
  bool StartAt(int port, std::string& why_not);
  // NAME=VALUE entries that point the engine at the private root.
  std::vector<std::string> RootEnvironment() const;

  std::string password_;
  std::filesystem::path root_;
  std::filesystem::path data_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace tarnwick::testing_support
