/*
 * Tests for ReadAgentSettings, which turns an IniFile and the agent's folder into an
 * AgentSettings, and for WriteAgentSettings, which puts those settings back into an IniFile. When
 * a value cannot be read, the reader falls back to a default and can add a note about it. Only a
 * server Count over the limit and a bad cipher Key throw. The write tests check that [Base],
 * comments and foreign keys are kept byte for byte. They also check that written values read back
 * equal and that refused settings leave the file unchanged.
 */
#include "tarnwick/controller/agent_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ini_file.h"

namespace {

namespace fs = std::filesystem;
using common::IniFile;
using tarnwick::AgentSettings;
using tarnwick::BaseKey;
using tarnwick::ReadAgentSettings;
using tarnwick::WriteAgentSettings;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Passed to every read; with no [Base] Path it becomes base_path.
const fs::path kAgentFolder = "/opt/tarnwick";

// Reads without a notes list, so unreadable values quietly keep their defaults.
AgentSettings Read(const std::string& text) {
  return ReadAgentSettings(IniFile::FromText(text), kAgentFolder);
}

// Copies the first key.size() characters into the key, one byte each; at() throws
// std::out_of_range if the text is shorter.
BaseKey KeyOf(const std::string& ten_bytes) {
  BaseKey key{};
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<uint8_t>(ten_bytes.at(i));
  return key;
}

TEST(AgentSettingsRead, AMissingFileGivesTheDefaults) {
  // A path in a folder that does not exist yields an empty IniFile rather than an error, so every
  // field below must come from the defaults.
  const IniFile ini = IniFile::Load(fs::temp_directory_path() / "no-such-folder" / "x.ini");
  const AgentSettings s = ReadAgentSettings(ini, kAgentFolder);
  EXPECT_THAT(s.servers, ElementsAre());
  EXPECT_FALSE(s.ssl);
  EXPECT_EQ(s.user, "");
  EXPECT_EQ(s.password, "");
  EXPECT_FALSE(s.use_port);
  EXPECT_EQ(s.port, 80);
  EXPECT_EQ(s.acceptance_code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(s.ca_file, "");
  EXPECT_FALSE(s.insecure) << "certificates are verified unless told otherwise";
  EXPECT_FALSE(s.use_proxy);
  EXPECT_EQ(s.proxy, "1.1.1.1");
  EXPECT_EQ(s.proxy_port, 3128);
  EXPECT_EQ(s.proxy_user, "");
  EXPECT_EQ(s.proxy_password, "");
  EXPECT_EQ(s.timeout_ms, 300);
  EXPECT_EQ(s.agent_name, "");
  EXPECT_EQ(s.base_password, "quillbarn");
  EXPECT_EQ(s.base_user, "sysdba");
  EXPECT_EQ(s.base_key, KeyOf("Tarnwick20"));
#ifndef _WIN32
  EXPECT_EQ(s.base_path, "/opt/tarnwick");
#endif
}

// Every key in all four sections is set to a non-default value, with CRLF line ends. Port, User
// and Password mean different fields in [OpcServers], [Proxy] and [Base].
TEST(AgentSettingsRead, EveryKey) {
  const AgentSettings s = Read(
      "[OpcServers]\r\n"
      "Count=2\r\n"
      "1=10.1.1.1\r\n"
      "2=10.1.1.2\r\n"
      "SSL=1\r\n"
      "User=opc\r\n"
      "Password=secret\r\n"
      "UsePort=1\r\n"
      "Port=8443\r\n"
      "AcceptanceCode=299\r\n"
      "CAFile=/etc/tarnwick/servers.pem\r\n"
      "Insecure=1\r\n"
      "[Proxy]\r\n"
      "UseProxy=1\r\n"
      "Proxy=10.9.9.9\r\n"
      "Port=8080\r\n"
      "User=proxyman\r\n"
      "Password=pw\r\n"
      "TimeOut=1500\r\n"
      "[Agent]\r\n"
      "Name=\xD1\xE5\xE2\xE5\xF0\r\n"
      "[Base]\r\n"
      "Password=1F$A$0$\r\n"
      "Path=/var/lib/tarnwick\r\n"
      "User=relay\r\n"
      "Key=00112233445566778899\r\n");
  EXPECT_THAT(s.servers, ElementsAre("10.1.1.1", "10.1.1.2"));
  EXPECT_TRUE(s.ssl);
  EXPECT_EQ(s.user, "opc");
  EXPECT_EQ(s.password, "secret");
  EXPECT_TRUE(s.use_port);
  EXPECT_EQ(s.port, 8443);
  EXPECT_EQ(s.acceptance_code, 299);
  EXPECT_EQ(s.ca_file, "/etc/tarnwick/servers.pem");
  EXPECT_TRUE(s.insecure);
  EXPECT_TRUE(s.use_proxy);
  EXPECT_EQ(s.proxy, "10.9.9.9");
  EXPECT_EQ(s.proxy_port, 8080);
  EXPECT_EQ(s.proxy_user, "proxyman");
  EXPECT_EQ(s.proxy_password, "pw");
  EXPECT_EQ(s.timeout_ms, 1500);
  EXPECT_EQ(s.agent_name, "\xD1\xE5\xE2\xE5\xF0");
  EXPECT_EQ(s.base_password, "1F$A$0$");
  EXPECT_EQ(s.base_path, "/var/lib/tarnwick");
  EXPECT_EQ(s.base_user, "relay");
  EXPECT_THAT(s.base_key, ElementsAre(0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99));
}

TEST(AgentSettingsRead, ServerEntries) {
  const struct {
    const char* name;
    std::string section;
    std::vector<std::string> expected;
  } cases[] = {
      {"gaps take the default address",
       "Count=4\n1=10.0.0.1\n3=10.0.0.3\n",
       {"10.0.0.1", "192.168.1.1", "10.0.0.3", "192.168.1.1"}},
      {"entries beyond Count are ignored", "Count=1\n1=10.0.0.1\n2=10.0.0.2\n", {"10.0.0.1"}},
      {"no Count means no servers", "1=10.0.0.1\n", {}},
      {"negative Count means no servers", "Count=-2\n1=10.0.0.1\n", {}},
      {"non-numeric Count means no servers", "Count=two\n1=10.0.0.1\n", {}},
      {"hexadecimal Count", "Count=$2\n1=a\n2=b\n", {"a", "b"}},
      {"the largest Count", "Count=1000\n", std::vector<std::string>(1000, "192.168.1.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read("[OpcServers]\n" + c.section).servers, c.expected);
  }
}

TEST(AgentSettingsRead, WhatDoesNotReadIsNotedAndKeepsItsDefault) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> notes;
  } cases[] = {
      {"a good file",
       "[OpcServers]\nCount=2\n1=10.0.0.1\n2=10.0.0.2\nSSL=1\nUsePort=0\nPort=8080\n"
       "Password=s3cret\n[Proxy]\nTimeOut=500\n[Base]\nPassword=1F$A$\n",
       {}},
      {"numbers and switches that are none",
       "[OpcServers]\nCount=abc\nSSL=yes\nUsePort=on\nPort=abc\nAcceptanceCode=7x7\n"
       "Insecure=true\n[Proxy]\nUseProxy=no\nPort=\nTimeOut=fast\n",
       {"[OpcServers] Count=abc is not a number; using 0",
        "[OpcServers] SSL=yes is not a number; using 0",
        "[OpcServers] UsePort=on is not a number; using 0",
        "[OpcServers] Port=abc is not a number; using 80",
        "[OpcServers] AcceptanceCode=7x7 is not a number; using 777",
        "[OpcServers] Insecure=true is not a number; using 0",
        "[Proxy] UseProxy=no is not a number; using 0", "[Proxy] Port= is not a number; using 3128",
        "[Proxy] TimeOut=fast is not a number; using 300"}},
      {"server entries missing below Count",
       "[OpcServers]\nCount=3\n2=10.0.0.2\n",
       {"[OpcServers] 1 is missing, with Count=3; using 192.168.1.1",
        "[OpcServers] 3 is missing, with Count=3; using 192.168.1.1"}},
      {"a user and password without TLS",
       "[OpcServers]\nUser=agent\nPassword=s3cret\nSSL=0\n",
       {"[OpcServers] User is set and SSL is off: the user name and password go to the servers "
        "unencrypted; set SSL=1"}},
      {"a user and password with TLS", "[OpcServers]\nUser=agent\nPassword=s3cret\nSSL=1\n", {}},
      {"a mistyped password line is named by its number only",
       "[Proxy]\nPassword s3cret\n",
       {"line 2 is no section, entry or comment; ignored"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini = IniFile::FromText(c.text);
    std::vector<std::string> notes;
    // Collecting notes must not change what is read.
    EXPECT_EQ(ReadAgentSettings(ini, kAgentFolder, &notes), ReadAgentSettings(ini, kAgentFolder));
    EXPECT_EQ(notes, c.notes);
    for (const std::string& note : notes)
      EXPECT_THAT(note, ::testing::Not(HasSubstr("s3cret")));
  }
}

// A Count over 1000 is not clamped; it throws std::runtime_error naming OpcServers/Count, both
// just past the limit and at the largest int.
TEST(AgentSettingsRead, ACountBeyondReasonIsAnErrorNamingTheKey) {
  for (const char* count : {"1001", "2147483647"}) {
    SCOPED_TRACE(count);
    try {
      Read(std::string("[OpcServers]\nCount=") + count + "\n");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("OpcServers/Count"));
    }
  }
}

#ifndef _WIN32
// With no Path, trailing slashes are removed from the agent folder, so /opt/tarnwick// becomes
// /opt/tarnwick, while / stays / and a relative folder stays relative. A Path that is set is used
// as written.
TEST(AgentSettingsRead, TheDatabaseFolderDefaultsToTheAgentsFolder) {
  const struct {
    fs::path agent_folder;
    std::string expected;
  } cases[] = {
      {"/opt/tarnwick", "/opt/tarnwick"},     {"/opt/tarnwick/", "/opt/tarnwick"},
      {"/opt/tarnwick//", "/opt/tarnwick"},   {"/", "/"},
      {"relative/folder", "relative/folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent_folder.string());
    EXPECT_EQ(ReadAgentSettings(IniFile(), c.agent_folder).base_path, c.expected);
  }
  EXPECT_EQ(ReadAgentSettings(IniFile::FromText("[Base]\nPath=c:\n"), "/opt/tarnwick/").base_path,
            "c:");
}
#endif

// Key needs exactly twenty hex digits, in either case. Spaces around = and the value, and
// surrounding double quotes, are stripped, and section and key names ignore case. Each bad key
// below throws std::runtime_error naming Base/Key: empty, 19 or 21 digits, a non-hex digit, a 0x
// prefix, an inner space, or plain text.
TEST(AgentSettingsRead, TheCipherKeyIsTwentyHexadecimalDigits) {
  EXPECT_THAT(Read("[Base]\nKey=aAbBcCdDeEfF0123A5a9\n").base_key,
              ElementsAre(0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x23, 0xA5, 0xA9));
  EXPECT_EQ(Read("[Base]\nKey = \"5461726E7769636B3230\" \n").base_key, KeyOf("Tarnwick20"));
  EXPECT_EQ(Read("[base]\nkey=5461726E7769636B3230\n").base_key, KeyOf("Tarnwick20"));

  const char* const bad_keys[] = {
      "",
      "5461726E7769636B323",
      "5461726E7769636B32300",
      "5461726E7769636B323G",
      "0x61726E7769636B3230",
      "5461726E 7769636B323",
      "Tarnwick20",
  };
  for (const char* key : bad_keys) {
    SCOPED_TRACE(std::string("Key=") + key);
    try {
      Read(std::string("[Base]\nKey=") + key + "\n");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("Base/Key"));
    }
  }
}

// A file set up by the installer and edited by hand: the write must leave [Base], the
// comments and everything it does not own exactly as they are.
const std::string kInstalled =
    "; Tarnwick settings\r\n"
    "[Base]\r\n"
    "Password=1F$A$0$\r\n"
    "Path=/srv/queue\r\n"
    "Key=00112233445566778899\r\n"
    "\r\n"
    "[OpcServers]\r\n"
    "Count=3\r\n"
    "1=10.0.0.1\r\n"
    "2=10.0.0.2\r\n"
    "3=10.0.0.3\r\n"
    "Comment=kept\r\n"
    "\r\n"
    "[Custom]\r\n"
    "Anything=at all\r\n";

// Every base_* field is changed, yet [Base] keeps its bytes and gains no User. Shrinking the list
// to one server removes keys 2 and 3, while Comment in [OpcServers] and the whole [Custom] section
// survive.
TEST(AgentSettingsWrite, KeepsBaseAndEverythingItDoesNotOwn) {
  IniFile ini = IniFile::FromText(kInstalled);
  AgentSettings s = ReadAgentSettings(ini, kAgentFolder);
  s.servers = {"10.0.0.9"};
  s.ssl = true;
  s.proxy = "10.8.8.8";
  s.timeout_ms = 900;
  s.agent_name = "\xD1\xE5\xE2\xE5\xF0";
  s.base_password = "never written";
  s.base_path = "/never/written";
  s.base_user = "never";
  s.base_key = KeyOf("0123456789");
  WriteAgentSettings(ini, s);

  const std::string text = ini.ToText();
  // The comment line, [Base] and its blank line must open the written text unchanged.
  const std::string base_section = kInstalled.substr(0, kInstalled.find("[OpcServers]"));
  EXPECT_EQ(text.substr(0, base_section.size()), base_section);
  EXPECT_THAT(text, HasSubstr("Comment=kept\r\n"));
  EXPECT_THAT(text, HasSubstr("[Custom]\r\nAnything=at all\r\n"));
  EXPECT_EQ(ini.Get("Base", "User"), std::nullopt);

  const AgentSettings reread = ReadAgentSettings(ini, kAgentFolder);
  EXPECT_THAT(reread.servers, ElementsAre("10.0.0.9"));
  EXPECT_EQ(ini.Get("OpcServers", "2"), std::nullopt);
  EXPECT_EQ(ini.Get("OpcServers", "3"), std::nullopt);
  EXPECT_TRUE(reread.ssl);
  EXPECT_EQ(reread.proxy, "10.8.8.8");
  EXPECT_EQ(reread.timeout_ms, 900);
  EXPECT_EQ(reread.agent_name, "\xD1\xE5\xE2\xE5\xF0");
  EXPECT_EQ(reread.base_password, "1F$A$0$");
  EXPECT_EQ(reread.base_path, "/srv/queue");
  EXPECT_EQ(reread.base_user, "sysdba");
  EXPECT_THAT(reread.base_key,
              ElementsAre(0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99));
}

// Values with spaces at the ends, quotes, = and ; must read back equal, both from the IniFile in
// memory and from its text parsed again. base_path is set to what the read derives from
// kAgentFolder, because [Base] is not written and the comparison covers every field.
TEST(AgentSettingsWrite, WhatIsWrittenReadsBack) {
  AgentSettings s;
  s.servers = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  s.ssl = true;
  s.user = " opc ";
  s.password = "'quoted'";
  s.use_port = true;
  s.port = 8443;
  s.use_proxy = true;
  s.proxy = "10.9.9.9";
  s.proxy_port = 8080;
  s.proxy_user = "\xEF\xF0\xEE\xEA\xF1\xE8";
  s.proxy_password = "p=w;";
  s.timeout_ms = 2000;
  s.agent_name = "north";
  s.base_path = "/opt/tarnwick";

  IniFile ini;
  WriteAgentSettings(ini, s);
  EXPECT_EQ(ReadAgentSettings(ini, kAgentFolder), s);
  EXPECT_EQ(ReadAgentSettings(IniFile::FromText(ini.ToText()), kAgentFolder), s);
  EXPECT_EQ(ini.Get("Base", "Password"), std::nullopt) << "defaults are not written either";
}

// An empty list still writes Count=0 and removes every numbered key.
TEST(AgentSettingsWrite, AnEmptyServerListLeavesNoAddressKeys) {
  IniFile ini = IniFile::FromText(kInstalled);
  AgentSettings s = ReadAgentSettings(ini, kAgentFolder);
  s.servers.clear();
  WriteAgentSettings(ini, s);
  EXPECT_EQ(ini.Get("OpcServers", "Count"), "0");
  for (const char* key : {"1", "2", "3"})
    EXPECT_EQ(ini.Get("OpcServers", key), std::nullopt);
  EXPECT_THAT(ReadAgentSettings(ini, kAgentFolder).servers, ElementsAre());
}

// Entries 1 to 3 are rewritten where they stand, right after Count. Where entry 4 lands is checked
// only by reading it back.
TEST(AgentSettingsWrite, ALongerListChangesEntriesInPlaceAndAddsTheRest) {
  IniFile ini = IniFile::FromText(kInstalled);
  AgentSettings s = ReadAgentSettings(ini, kAgentFolder);
  s.servers = {"10.0.0.1", "10.0.0.5", "10.0.0.3", "10.0.0.4"};
  WriteAgentSettings(ini, s);
  EXPECT_THAT(ini.ToText(), HasSubstr("Count=4\r\n1=10.0.0.1\r\n2=10.0.0.5\r\n3=10.0.0.3\r\n"));
  EXPECT_THAT(ReadAgentSettings(ini, kAgentFolder).servers, ElementsAreArray(s.servers));
}

// Two cases are refused with std::invalid_argument: a name holding a line break, and one server
// over kMaxServers. In both, the IniFile text must stay identical to what was loaded.
TEST(AgentSettingsWrite, RefusedSettingsLeaveTheFileAsItWas) {
  AgentSettings bad_name = ReadAgentSettings(IniFile::FromText(kInstalled), kAgentFolder);
  bad_name.servers = {"10.0.0.7"};  // written before the name, and must not stay either
  bad_name.agent_name = "two\r\nlines";
  AgentSettings too_many;
  too_many.servers.assign(tarnwick::kMaxServers + 1, "10.0.0.1");

  for (const AgentSettings* s : {&bad_name, &too_many}) {
    IniFile ini = IniFile::FromText(kInstalled);
    EXPECT_THROW(WriteAgentSettings(ini, *s), std::invalid_argument);
    EXPECT_EQ(ini.ToText(), kInstalled);
  }
}

}  // namespace
