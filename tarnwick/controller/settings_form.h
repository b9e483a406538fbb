#pragma once
// What the settings dialog edits of "OpcTarnwick.ini": the server list with the
// servers' credentials, the proxy, the time-out and the agent's name, as the dialog
// shows them. Texts are Windows-1251 bytes, as in the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"

namespace tarnwick {

// The proxy port saved when the port field does not hold a port number.
inline constexpr int32_t kFallbackProxyPort = 80;

struct SettingsForm {
  // [OpcServers]
  std::vector<std::string> servers;
  bool ssl = false;
  std::string user = " ";  // the dialog shows one blank for a missing key
  std::string password = " ";
  // [Proxy]
  int32_t timeout_ms = 300;  // key TimeOut
  bool use_proxy = false;
  std::string proxy = "1.1.1.1";
  std::string proxy_port = "3128";  // the field's text, as typed (see ProxyPortOf)
  std::string proxy_user;
  std::string proxy_password;
  // [Agent]
  std::string agent_name;  // key Name

  bool operator==(const SettingsForm&) const = default;
};

// The dialog's fields as the file gives them, with the dialog's own defaults for missing
// keys. Throws std::runtime_error naming the key when Count is beyond reason (see
// ReadServerList).
SettingsForm ReadSettingsForm(const common::IniFile& ini);

// The port that the text of the proxy port field stands for: a decimal number from 0 to
// 65535, blanks around it allowed; anything else, a blank field included, gives
// kFallbackProxyPort.
int32_t ProxyPortOf(std::string_view text);

// Writes the dialog's fields into `ini`, in this order: the server list (Count, then
// "1".."Count", old entries beyond the new Count removed), SSL, Password, User; then in
// [Proxy] UseProxy, Proxy, Port (ProxyPortOf), User, Password; then [Agent] Name; then
// [Proxy] TimeOut. [OpcServers] UsePort and Port keep their values, and every other key
// stays as it was. Throws std::invalid_argument, leaving `ini` unchanged, for a text the
// file cannot hold or too many servers.
void WriteSettingsForm(common::IniFile& ini, const SettingsForm& form);

// The text a dotted IPv4 address field stands for: four numbers from 0 to 255 written
// without leading zeros, a missing or empty number counting as 0 ("10..1" gives
// "10.0.1.0"). A text that is not made of at most four such numbers between dots (a host
// name, say) is returned unchanged, so a value edited by hand is not lost by saving.
std::string DottedAddress(std::string_view text);

}  // namespace tarnwick
