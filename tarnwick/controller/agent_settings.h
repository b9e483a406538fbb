#pragma once
// The agent's settings in "OpcTarnwick.ini" beside the program. Every key has a default,
// so a missing file or key is never an error. The agent only ever writes the keys of the
// settings dialog; the database keys in [Base] are set up by the installer and never
// written back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/uplink/acceptance_code.h"

namespace tarnwick {

// The 10-byte key of the database password cipher; it must match the tool that writes
// [Base] Password.
using BaseKey = std::array<uint8_t, 10>;

// The bytes of "Tarnwick20".
inline constexpr BaseKey kDefaultBaseKey = {0x54, 0x61, 0x72, 0x6E, 0x77,
                                            0x69, 0x63, 0x6B, 0x32, 0x30};

// More server entries than this is a damaged file, not a configuration: every server
// gets a keep-alive each second.
inline constexpr int32_t kMaxServers = 1000;

// The address a server entry stands for when its key is missing.
inline constexpr const char* kDefaultServerAddress = "192.168.1.1";

struct AgentSettings {
  // [OpcServers]: Count, then "1" .. Count, in that order.
  std::vector<std::string> servers;
  bool ssl = false;
  std::string user;
  std::string password;
  bool use_port = false;
  int32_t port = 80;
  // The HTTP result code by which a server accepts a message (AcceptanceCode).
  int32_t acceptance_code = kAcceptanceCode;
  // A PEM file of certificates trusted for HTTPS beside the system's own (CAFile).
  std::string ca_file;
  // Insecure=1 turns the verification of the servers' certificates and names off.
  bool insecure = false;

  // [Proxy]
  bool use_proxy = false;
  std::string proxy = "1.1.1.1";
  int32_t proxy_port = 3128;
  std::string proxy_user;
  std::string proxy_password;
  int32_t timeout_ms = 300;  // key TimeOut

  // [Agent]
  std::string agent_name;  // key Name

  // [Base]
  std::string base_password = "quillbarn";  // enciphered form
  std::string base_path;                    // folder of the queue database
  std::string base_user = "sysdba";
  BaseKey base_key = kDefaultBaseKey;  // key Key, 20 hexadecimal digits

  bool operator==(const AgentSettings&) const = default;
};

// [OpcServers] Count, then the entries "1" .. Count in that order, a missing entry
// standing for kDefaultServerAddress; a negative Count means no servers. Throws
// std::runtime_error naming the key when Count exceeds kMaxServers. What the reading
// passes over or replaces with a default (see below) goes to `notes` when it is given.
std::vector<std::string> ReadServerList(const common::IniFile& ini,
                                        std::vector<std::string>* notes = nullptr);

// [Base] Path defaults to `agent_folder` (without a trailing separator); on Windows it
// defaults to "c:", as it always has there. A negative Count means no servers. Throws
// std::runtime_error naming the key when Count exceeds kMaxServers or [Base] Key is not
// exactly 20 hexadecimal digits.
//
// The defaults stay whatever the file holds, but when `notes` is given it gets one
// text for the operator per thing the reading passed over: a number or switch that is
// no number ("[OpcServers] Port=abc is not a number; using 80"), a server entry below
// Count that is missing, lines of the file that read as nothing. Passwords are never
// quoted: they are strings, which always read.
AgentSettings ReadAgentSettings(const common::IniFile& ini,
                                const std::filesystem::path& agent_folder,
                                std::vector<std::string>* notes = nullptr);

// Writes the [OpcServers], [Proxy] and [Agent] keys and removes the server entries that
// the old Count covered beyond the new one; [Base] and everything else stay untouched.
// Throws std::invalid_argument, leaving `ini` unchanged, when there are more than
// kMaxServers servers or a text cannot be held by the file (see IniFile::Set).
void WriteAgentSettings(common::IniFile& ini, const AgentSettings& settings);

}  // namespace tarnwick
