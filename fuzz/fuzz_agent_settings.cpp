// The agent's settings file ("OpcTarnwick.ini") over hostile texts. Properties:
// - reading gives settings or a clear refusal (too many servers, a bad [Base] Key),
//   never anything else;
// - the settings the agent read, written back into the same file, read the same;
//   the settings dialog's fields likewise (the proxy port as the number it stands for);
//   a text the file cannot hold is refused with the file left as it was;
// - the database password deciphers to at most nine bytes and no zero byte, and
//   enciphered again it deciphers to itself;
// - the server list holds the file's entries "1" to Count, the default address for a
//   missing one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/database_password.h"
#include "tarnwick/controller/settings_form.h"

namespace {

using common::IniFile;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "agent settings: %s\n", what);
  std::abort();
}

const std::filesystem::path kAgentFolder = "/opt/tarnwick";
constexpr std::string_view kServersSection = "OpcServers";

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

void CheckWrittenBack(const IniFile& ini, const tarnwick::AgentSettings& settings) {
  IniFile written = ini;
  try {
    tarnwick::WriteAgentSettings(written, settings);
  } catch (const std::invalid_argument&) {
    if (written.ToText() != ini.ToText()) Fail("a refused writing changed the file");
    return;
  }
  const IniFile reread = IniFile::FromText(written.ToText());
  if (tarnwick::ReadAgentSettings(reread, kAgentFolder) != settings)
    Fail("the settings written back read otherwise");
}

void CheckForm(const IniFile& ini) {
  const tarnwick::SettingsForm form = tarnwick::ReadSettingsForm(ini);
  IniFile written = ini;
  try {
    tarnwick::WriteSettingsForm(written, form);
  } catch (const std::invalid_argument&) {
    if (written.ToText() != ini.ToText()) Fail("a refused form changed the file");
    return;
  }
  tarnwick::SettingsForm expected = form;
  expected.proxy_port = std::to_string(tarnwick::ProxyPortOf(form.proxy_port));
  if (tarnwick::ReadSettingsForm(IniFile::FromText(written.ToText())) != expected)
    Fail("the dialog's fields written back read otherwise");
}

void CheckPassword(const tarnwick::AgentSettings& settings) {
  const std::string password =
      tarnwick::DecipherDatabasePassword(settings.base_password, settings.base_key);
  if (password.size() > tarnwick::kDatabasePasswordBytes) Fail("a password of more than 9 bytes");
  if (password.find('\0') != std::string::npos) Fail("a password with a zero byte");
  if (password.empty()) return;
  const std::string stored = tarnwick::EncipherDatabasePassword(password, settings.base_key);
  if (tarnwick::DecipherDatabasePassword(stored, settings.base_key) != password)
    Fail("the password enciphered again deciphers otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IniFile ini =
      IniFile::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
  tarnwick::AgentSettings settings;
  std::vector<std::string> notes;
  try {
    settings = tarnwick::ReadAgentSettings(ini, kAgentFolder, &notes);
  } catch (const std::runtime_error&) {
    // Count beyond reason or a bad key: the agent refuses to start, with the reason.
    return 0;
  }
  if (settings.servers.size() > static_cast<size_t>(tarnwick::kMaxServers))
    Fail("more servers than the agent serves");
  // The server entries as the section reads in one pass.
  std::optional<common::IniSection> servers;
  for (const common::IniSection& section : ini.Sections()) {
    const std::string& name = section.name();
    if (std::equal(name.begin(), name.end(), kServersSection.begin(), kServersSection.end(),
                   [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
      servers = section;
  }
  for (size_t i = 0; i < settings.servers.size(); ++i) {
    const std::optional<std::string> entry =
        servers ? servers->Get(std::to_string(i + 1)) : std::nullopt;
    if (settings.servers[i] != entry.value_or(tarnwick::kDefaultServerAddress))
      Fail("a server that is not the file's entry");
  }
  CheckWrittenBack(ini, settings);
  CheckForm(ini);
  CheckPassword(settings);
  return 0;
}
