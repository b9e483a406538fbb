#include "tests/tarnwick/support/firebird_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef DV_FIREBIRD_SERVER
#define DV_FIREBIRD_SERVER "/usr/sbin/firebird"
#endif
#ifndef DV_FIREBIRD_ROOT
#define DV_FIREBIRD_ROOT "/usr/lib/x86_64-linux-gnu/firebird/3.0"
#endif
#ifndef DV_ISQL_FB
#define DV_ISQL_FB "/usr/bin/isql-fb"
#endif

extern char** environ;

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kServerProgram = DV_FIREBIRD_SERVER;
const char* const kIsqlProgram = DV_ISQL_FB;
// The installed engine's own files: firebird.msg and intl/.
const fs::path kInstalledRoot = DV_FIREBIRD_ROOT;

// Generous: a loaded two-core machine starts the server in seconds, not minutes.
constexpr auto kStartLimit = 120s;
// Firebird 3's server now and then never acts on its stop signal (its shutdown thread
// can start before the semaphore it waits on exists, and leaves at once). Its own
// guardian kills it 3 seconds after asking; so do we, a little later. Nothing of a
// test's server is worth keeping, so a kill loses nothing.
constexpr auto kStopLimit = 5s;
constexpr int kStartAttempts = 3;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

fs::path MakeTemporaryFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw SystemError("mkdtemp " + pattern);
  return pattern;
}

// Removes a folder of its own on every way out.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix) : path_(MakeTemporaryFolder(prefix)) {}
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string_view EntryName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// Our environment with `overrides` (NAME=VALUE) in place of the entries they name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || EntryName(o) == EntryName(entry);
    if (!replaced) merged.emplace_back(entry);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `argv` with standard input from /dev/null and its outputs into the files
// (one file when both paths are the same). The child dies with the test process, so a
// test killed by its time limit leaves no server behind.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& environment,
            const fs::path& output, const fs::path& errors) {
  std::vector<std::string> env = MergedEnvironment(environment);
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err =
      output == errors ? out : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) {
    const int open_errno = errno;
    for (const int fd : {in, out, err != out ? err : -1})
      if (fd >= 0) close(fd);
    errno = open_errno;
    throw SystemError("cannot open the outputs of " + argv[0]);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  const int fork_errno = errno;
  close(in);
  close(out);
  if (err != out) close(err);
  if (pid < 0) {
    errno = fork_errno;
    throw SystemError("cannot start " + argv[0]);
  }
  return pid;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's exit status once it has ended, within `limit`; nothing if it still runs.
std::optional<int> WaitForExit(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // not our child any more
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A TCP port on 127.0.0.1 that nobody listens on at this moment.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw SystemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int e = errno;
    close(s);
    errno = e;
    throw SystemError("cannot find a free TCP port");
  }
  close(s);
  return ntohs(address.sin_port);
}

// Who listens on TCP `port`, read from the kernel's tables rather than tried with a
// connection, which the server would log as a broken client.
enum class Listener { kNobody, kProcess, kAnother };

Listener ListenerOn(int port, pid_t pid) {
  std::vector<std::string> sockets;  // "socket:[inode]", as the process's descriptors show
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
      sockets.push_back("socket:[" + inode + "]");
    }
  }
  if (sockets.empty()) return Listener::kNobody;
  std::error_code error;
  for (const fs::directory_entry& fd :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && std::find(sockets.begin(), sockets.end(), target.string()) != sockets.end()) {
      return Listener::kProcess;
    }
  }
  return Listener::kAnother;
}

}  // namespace

IsqlRun RunIsql(const std::vector<std::string>& arguments, std::string_view script,
                const std::vector<std::string>& environment, std::chrono::seconds limit) {
  if (access(kIsqlProgram, X_OK) != 0) {
    throw std::runtime_error(std::string("Firebird's isql is not installed at ") + kIsqlProgram +
                             " (Debian package firebird3.0-utils)");
  }
  ScratchFolder scratch("isql-run");
  const fs::path script_file = scratch.path() / "script.sql";
  WriteFile(script_file, script);
  std::vector<std::string> argv = {kIsqlProgram, "-q", "-i", script_file.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const fs::path output = scratch.path() / "output";
  const fs::path errors = scratch.path() / "errors";
  const pid_t pid = Spawn(argv, environment, output, errors);
  const std::optional<int> status = WaitForExit(pid, limit);
  if (!status) {
    KillAndReap(pid);
    throw std::runtime_error("isql-fb did not end within " + std::to_string(limit.count()) +
                             " s; it wrote: " + ReadFile(output) + ReadFile(errors));
  }
  return {ExitCode(*status), ReadFile(output), ReadFile(errors)};
}

std::vector<IsqlRow> ParseIsqlList(std::string_view output) {
  // Each value follows its column name, padded to this width; a blank line ends a row.
  constexpr size_t kNameWidth = 32;
  std::vector<IsqlRow> rows;
  IsqlRow row;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (!row.empty()) rows.push_back(std::move(row));
      row.clear();
      continue;
    }
    const size_t name_end = std::min(line.find(' '), line.size());
    const size_t value_start = std::max(name_end + 1, kNameWidth);
    row[std::string(line.substr(0, name_end))] =
        value_start < line.size() ? std::string(line.substr(value_start)) : std::string();
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

std::string SqlLiteral(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

void PrivateLockFolder::SetUp() {
  folder_ = MakeTemporaryFolder("firebird-lock");
  setenv("FIREBIRD_LOCK", folder_.c_str(), 1);
}

void PrivateLockFolder::TearDown() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::optional<std::string> FirebirdServer::Unavailable() {
  if (access(kServerProgram, X_OK) == 0) return std::nullopt;
  return std::string("the Firebird server program ") + kServerProgram +
         " is not installed (Debian package firebird3.0-server; ./dev setup installs it)";
}

FirebirdServer::FirebirdServer(std::string sysdba_password)
    : password_(std::move(sysdba_password)) {
  if (const std::optional<std::string> why = Unavailable()) throw std::runtime_error(*why);
  try {
    MakeRoot();
    MakeSecurityDatabase();
    std::string why_not;
    for (int attempt = 0; attempt < kStartAttempts && port_ == 0; ++attempt) {
      // Another program may take the port between our look and the server's bind; the
      // next attempt takes another port then.
      const int port = FreePort();
      WriteConfiguration(port);
      if (StartAt(port, why_not)) port_ = port;
    }
    if (port_ == 0) throw std::runtime_error("the Firebird server did not start: " + why_not);
  } catch (...) {
    Stop();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
    throw;
  }
}

FirebirdServer::~FirebirdServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FirebirdServer::MakeRoot() {
  root_ = MakeTemporaryFolder("firebird-server");
  data_ = root_ / "data";
  for (const char* folder : {"data", "lock", "tmp", "intl"})
    fs::create_directory(root_ / folder);
  // The engine looks for its character sets below its root, and takes a module reached
  // through a symbolic link for another one; a copy it accepts.
  const fs::path module = kInstalledRoot / "intl" / "libfbintl.so";
  std::error_code error;
  fs::copy_file(module, root_ / "intl" / "libfbintl.so", error);
  if (error) {
    throw std::runtime_error("cannot copy Firebird's character set module " + module.string() +
                             ": " + error.message());
  }
  WriteFile(root_ / "sysdba.password", password_);
  WriteConfiguration(0);
}

void FirebirdServer::WriteConfiguration(int port) {
  std::ostringstream conf;
  conf << "# A test's own server: loopback only, its own security database.\n"
       << "RemoteServicePort = " << port << "\n"
       << "RemoteBindAddress = 127.0.0.1\n"
       << "SecurityDatabase = " << (root_ / "security3.fdb").string() << "\n"
       << "ServerMode = Super\n";
  WriteFile(root_ / "firebird.conf", conf.str());
}

std::vector<std::string> FirebirdServer::RootEnvironment() const {
  return {"FIREBIRD=" + root_.string(), "FIREBIRD_LOCK=" + (root_ / "lock").string(),
          "FIREBIRD_TMP=" + (root_ / "tmp").string(), "FIREBIRD_MSG=" + kInstalledRoot.string()};
}

// The embedded engine, pointed at the root, makes the security database and its SYSDBA.
// The user goes into the database the engine takes as the security database, so that
// must be this very file (as the configuration says) before the user is made: never
// the packaged server's.
void FirebirdServer::MakeSecurityDatabase() {
  const fs::path file = root_ / "security3.fdb";
  const IsqlRun created = RunIsql({"-b", "-user", "SYSDBA"},
                                  "CREATE DATABASE " + SqlLiteral(file.string()) +
                                      ";\nSET LIST ON;\n"
                                      "SELECT MON$SEC_DATABASE AS SEC FROM MON$DATABASE;\n",
                                  RootEnvironment());
  const std::vector<IsqlRow> rows = ParseIsqlList(created.output);
  if (created.exit_code != 0 || !created.errors.empty() || rows.size() != 1 ||
      !rows[0].contains("SEC") || rows[0].at("SEC").rfind("Self", 0) != 0) {
    throw std::runtime_error("cannot make the server's own security database: " + created.errors +
                             created.output);
  }
  const IsqlRun user = RunIsql(
      {"-b", "-user", "SYSDBA", file.string()},
      "CREATE USER SYSDBA PASSWORD " + SqlLiteral(password_) + " USING PLUGIN Srp;\n" + "COMMIT;\n",
      RootEnvironment());
  if (user.exit_code != 0 || !user.errors.empty()) {
    throw std::runtime_error("cannot make the server's SYSDBA: " + user.errors + user.output);
  }
}

bool FirebirdServer::StartAt(int port, std::string& why_not) {
  const fs::path log = root_ / "server.log";
  pid_ = Spawn({kServerProgram}, RootEnvironment(), log, log);
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    const Listener listener = ListenerOn(port, pid_);
    if (listener == Listener::kProcess) return true;
    if (listener == Listener::kAnother) {
      // The server would wait for the port to come free; another one will do.
      Stop();
      why_not = "another program took port " + std::to_string(port);
      return false;
    }
    if (const std::optional<int> status = WaitForExit(pid_, 0s)) {
      pid_ = -1;
      why_not = "it ended with code " + std::to_string(ExitCode(*status)) +
                " before listening on port " + std::to_string(port) +
                "; it wrote: " + ReadFile(log);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  Stop();
  throw std::runtime_error("the Firebird server did not listen on port " + std::to_string(port) +
                           " within " + std::to_string(kStartLimit.count()) +
                           " s; it wrote: " + ReadFile(log));
}

void FirebirdServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitForExit(pid_, kStopLimit)) KillAndReap(pid_);
  pid_ = -1;
}

std::string FirebirdServer::Remote(const fs::path& path) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + path.string();
}

IsqlRun FirebirdServer::Isql(std::string_view script, const fs::path& database) const {
  std::vector<std::string> arguments = {"-user", "SYSDBA", "-fetch_password",
                                        (root_ / "sysdba.password").string()};
  if (!database.empty()) arguments.push_back(Remote(database));
  // The client's locks stay in the root as well.
  return RunIsql(
      arguments, script,
      {"FIREBIRD_LOCK=" + (root_ / "lock").string(), "FIREBIRD_TMP=" + (root_ / "tmp").string()});
}

void FirebirdServer::CreateDatabase(const fs::path& file, std::string_view schema) const {
  const std::string script = "SET BAIL ON;\nCREATE DATABASE " + SqlLiteral(Remote(file)) +
                             " USER 'SYSDBA' PASSWORD " + SqlLiteral(password_) +
                             " PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n" +
                             std::string(schema) + "\nCOMMIT;\n";
  const IsqlRun run = Isql(script);
  if (run.exit_code != 0 || !run.errors.empty()) {
    throw std::runtime_error("cannot create " + Remote(file) + " with isql-fb (code " +
                             std::to_string(run.exit_code) + "): " + run.errors + run.output);
  }
}

}  // namespace tarnwick::testing_support
