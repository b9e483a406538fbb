/*
 * Translates between the ini file and AgentSettings. Reading wraps the file in a SettingsReader,
 * passes each key's default and copies the reader's notes to the caller at the end. The server
 * list comes from one pass over the first [OpcServers] section and is capped at kMaxServers.
 * Writing builds every change on a copy of the IniFile and assigns the copy back only after every
 * step succeeded, also removing numbered server entries that the old Count covered beyond the new
 * one.
 */
#include "tarnwick/controller/agent_settings.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "common/settings_reader.h"

namespace tarnwick {
namespace {

constexpr std::string_view kServers = "OpcServers";
constexpr std::string_view kProxy = "Proxy";
constexpr std::string_view kAgent = "Agent";
constexpr std::string_view kBase = "Base";

// Off Windows, this strips trailing slashes but never the last character, so "/opt/agent//" gives
// "/opt/agent" and "/" stays "/". On Windows the folder is not used.
std::string DefaultBasePath([[maybe_unused]] const std::filesystem::path& agent_folder) {
#ifdef _WIN32
  return "c:";
#else
  std::string folder = agent_folder.string();
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
#endif
}

// Returns -1 for any character that is not a hexadecimal digit of either case, which ParseBaseKey
// treats as a failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An absent key gives kDefaultBaseKey. Otherwise each key byte takes two digits, high digit first.
BaseKey ParseBaseKey(const std::optional<std::string>& text) {
  if (!text) return kDefaultBaseKey;
  // The key is a secret of sorts, so the message describes the value without quoting it.
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("setting Base/Key must be " + std::to_string(2 * BaseKey().size()) +
                             " hexadecimal digits, but " + why);
  };
  // The length is checked before the loop, so the indices 2*i and 2*i+1 always stay inside the
  // text.
  if (text->size() != 2 * BaseKey().size()) {
    fail("it has " + std::to_string(text->size()) + " characters");
  }
  BaseKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int high = HexDigit((*text)[2 * i]);
    const int low = HexDigit((*text)[2 * i + 1]);
    if (high < 0 || low < 0) fail("it holds other characters");
    // For example, the digits "7e" give 7*16+14 = 126.
    key[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return key;
}

// Entries in the file are numbered from 1, so index 0 is key "1".
std::string EntryKey(size_t index) {
  return std::to_string(index + 1);
}

std::vector<std::string> ServerList(common::SettingsReader& ini) {
  // A missing or negative Count gives the loop below no iterations, so the list is empty.
  const int32_t count = ini.GetInt(kServers, "Count", 0);
  if (count > kMaxServers) {
    throw std::runtime_error("setting OpcServers/Count is " + std::to_string(count) +
                             ", more than the " + std::to_string(kMaxServers) +
                             " servers the agent serves");
  }
  // The section read once and its entries looked up by key: Count may be a thousand.
  std::unordered_map<std::string, std::string> entries;
  // Only the first section whose name matches is read. emplace keeps the first value of a key that
  // repeats within it.
  for (const common::IniSection& section : ini.ini().Sections()) {
    if (!common::IniNamesMatch(section.name(), kServers)) continue;
    for (const auto& [key, value] : section.entries())
      entries.emplace(key, value);  // the first entry of a key is the one read
    break;  // a name's later headers are never read
  }
  std::vector<std::string> servers;
  for (int32_t i = 0; i < count; ++i) {
    const auto found = entries.find(EntryKey(i));
    const std::optional<std::string> address =
        found != entries.end() ? std::optional(found->second) : std::nullopt;
    // A missing entry still takes its place in the list as kDefaultServerAddress, so the list
    // always has Count entries. The operator is told through a note.
    if (!address) {
      ini.Note("[" + std::string(kServers) + "] " + EntryKey(i) + " is missing, with Count=" +
               std::to_string(count) + "; using " + kDefaultServerAddress);
    }
    servers.push_back(address.value_or(kDefaultServerAddress));
  }
  return servers;
}

void KeepNotes(const common::SettingsReader& reader, std::vector<std::string>* notes) {
  // Notes are appended after whatever `notes` already holds.
  if (notes != nullptr) notes->insert(notes->end(), reader.notes().begin(), reader.notes().end());
}

}  // namespace

std::vector<std::string> ReadServerList(const common::IniFile& ini,
                                        std::vector<std::string>* notes) {
  common::SettingsReader reader(ini);
  std::vector<std::string> servers = ServerList(reader);
  KeepNotes(reader, notes);
  return servers;
}

AgentSettings ReadAgentSettings(const common::IniFile& file,
                                const std::filesystem::path& agent_folder,
                                std::vector<std::string>* notes) {
  common::SettingsReader ini(file);
  AgentSettings settings;

  settings.servers = ServerList(ini);
  // Each read passes the struct's own initial value as the default, so an absent key leaves that
  // value unchanged.
  settings.ssl = ini.GetBool(kServers, "SSL", settings.ssl);
  settings.user = ini.GetString(kServers, "User", settings.user);
  settings.password = ini.GetString(kServers, "Password", settings.password);
  settings.use_port = ini.GetBool(kServers, "UsePort", settings.use_port);
  settings.port = ini.GetInt(kServers, "Port", settings.port);
  settings.acceptance_code = ini.GetInt(kServers, "AcceptanceCode", settings.acceptance_code);
  settings.ca_file = ini.GetString(kServers, "CAFile", settings.ca_file);
  settings.insecure = ini.GetBool(kServers, "Insecure", settings.insecure);
  // The servers' user name and password go as HTTP basic authentication: without TLS,
  // anybody on the way reads them.
  if (!settings.user.empty() && !settings.ssl) {
    ini.Note("[" + std::string(kServers) +
             "] User is set and SSL is off: the user name and password go to the servers "
             "unencrypted; set SSL=1");
  }

  settings.use_proxy = ini.GetBool(kProxy, "UseProxy", settings.use_proxy);
  settings.proxy = ini.GetString(kProxy, "Proxy", settings.proxy);
  settings.proxy_port = ini.GetInt(kProxy, "Port", settings.proxy_port);
  settings.proxy_user = ini.GetString(kProxy, "User", settings.proxy_user);
  settings.proxy_password = ini.GetString(kProxy, "Password", settings.proxy_password);
  settings.timeout_ms = ini.GetInt(kProxy, "TimeOut", settings.timeout_ms);

  settings.agent_name = ini.GetString(kAgent, "Name", settings.agent_name);

  settings.base_password = ini.GetString(kBase, "Password", settings.base_password);
  settings.base_path = ini.GetString(kBase, "Path", DefaultBasePath(agent_folder));
  settings.base_user = ini.GetString(kBase, "User", settings.base_user);
  // Key is read straight from the IniFile, not through the SettingsReader, so a malformed value
  // throws from ParseBaseKey rather than becoming a note.
  settings.base_key = ParseBaseKey(file.Get(kBase, "Key"));
  KeepNotes(ini, notes);
  return settings;
}

void WriteAgentSettings(common::IniFile& ini, const AgentSettings& settings) {
  // This check runs before anything is built, so an oversized list changes nothing.
  if (settings.servers.size() > static_cast<size_t>(kMaxServers)) {
    throw std::invalid_argument(std::to_string(settings.servers.size()) +
                                " servers are more than the " + std::to_string(kMaxServers) +
                                " the agent serves");
  }
  // Built on a copy so that a text the file cannot hold leaves `ini` as it was.
  common::IniFile updated = ini;

  // The old Count is clamped to 0..kMaxServers, which bounds the removal loop below. For example,
  // an old Count of 5 and three new servers remove "4" and "5".
  const size_t old_count =
      static_cast<size_t>(std::clamp(updated.GetInt(kServers, "Count", 0), 0, kMaxServers));
  updated.SetInt(kServers, "Count", static_cast<int32_t>(settings.servers.size()));
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(settings.servers.size());
  for (size_t i = 0; i < settings.servers.size(); ++i)
    entries.emplace_back(EntryKey(i), settings.servers[i]);
  updated.SetEntries(kServers, entries);
  for (size_t i = settings.servers.size(); i < old_count; ++i) {
    updated.Remove(kServers, EntryKey(i));
  }
  updated.SetBool(kServers, "SSL", settings.ssl);
  updated.Set(kServers, "Password", settings.password);
  updated.Set(kServers, "User", settings.user);
  updated.SetBool(kServers, "UsePort", settings.use_port);
  updated.SetInt(kServers, "Port", settings.port);

  updated.SetBool(kProxy, "UseProxy", settings.use_proxy);
  updated.Set(kProxy, "Proxy", settings.proxy);
  updated.SetInt(kProxy, "Port", settings.proxy_port);
  updated.Set(kProxy, "User", settings.proxy_user);
  updated.Set(kProxy, "Password", settings.proxy_password);

  updated.Set(kAgent, "Name", settings.agent_name);
  updated.SetInt(kProxy, "TimeOut", settings.timeout_ms);

  // This is reached only after every set succeeded; a throw on the way leaves `ini` as it was.
  ini = std::move(updated);
}

}  // namespace tarnwick
