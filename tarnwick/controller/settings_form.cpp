#include "tarnwick/controller/settings_form.h"

#include <optional>

#include "tarnwick/controller/agent_settings.h"

namespace tarnwick {
namespace {

constexpr std::string_view kServers = "OpcServers";
constexpr std::string_view kProxy = "Proxy";

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// A decimal number of at most `max_digits` digits and nothing else, up to `limit`.
std::optional<int32_t> SmallNumber(std::string_view text, size_t max_digits, int32_t limit) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace

SettingsForm ReadSettingsForm(const common::IniFile& ini) {
  SettingsForm form;
  form.servers = ReadServerList(ini);
  form.ssl = ini.GetBool(kServers, "SSL", form.ssl);
  form.user = ini.GetString(kServers, "User", form.user);
  form.password = ini.GetString(kServers, "Password", form.password);
  form.use_proxy = ini.GetBool(kProxy, "UseProxy", form.use_proxy);
  form.proxy = ini.GetString(kProxy, "Proxy", form.proxy);
  form.proxy_port = std::to_string(ini.GetInt(kProxy, "Port", ProxyPortOf(form.proxy_port)));
  form.proxy_user = ini.GetString(kProxy, "User", form.proxy_user);
  form.proxy_password = ini.GetString(kProxy, "Password", form.proxy_password);
  form.timeout_ms = ini.GetInt(kProxy, "TimeOut", form.timeout_ms);
  form.agent_name = ini.GetString("Agent", "Name", form.agent_name);
  return form;
}

int32_t ProxyPortOf(std::string_view text) {
  // The digits must all be there: "08080" is a port, "80 80" is not.
  return SmallNumber(TrimBlanks(text), 5, 65535).value_or(kFallbackProxyPort);
}

void WriteSettingsForm(common::IniFile& ini, const SettingsForm& form) {
  AgentSettings settings;
  settings.servers = form.servers;
  settings.ssl = form.ssl;
  settings.user = form.user;
  settings.password = form.password;
  // The dialog has no fields for these two: they stay as the file has them.
  settings.use_port = ini.GetBool(kServers, "UsePort", settings.use_port);
  settings.port = ini.GetInt(kServers, "Port", settings.port);
  settings.use_proxy = form.use_proxy;
  settings.proxy = form.proxy;
  settings.proxy_port = ProxyPortOf(form.proxy_port);
  settings.proxy_user = form.proxy_user;
  settings.proxy_password = form.proxy_password;
  settings.agent_name = form.agent_name;
  settings.timeout_ms = form.timeout_ms;
  WriteAgentSettings(ini, settings);
}

std::string DottedAddress(std::string_view text) {
  std::vector<int32_t> numbers;
  std::string_view rest = text;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view number = rest.substr(0, dot);
    const std::optional<int32_t> value = number.empty() ? 0 : SmallNumber(number, 3, 255);
    if (!value || numbers.size() == 4) return std::string(text);
    numbers.push_back(*value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  numbers.resize(4, 0);
  return std::to_string(numbers[0]) + '.' + std::to_string(numbers[1]) + '.' +
         std::to_string(numbers[2]) + '.' + std::to_string(numbers[3]);
}

}  // namespace tarnwick
