// The settings dialog's fields against "OpcTarnwick.ini": what it shows, the proxy port
// rule, the order and extent of what saving writes.
#include "tarnwick/controller/settings_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/controller/agent_settings.h"

namespace tarnwick {
namespace {

using common::IniFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only [Base] is present, so no key of the dialog's sections is found and every field falls back
// to its default.
TEST(SettingsFormRead, AFileWithoutTheKeysShowsTheDialogsDefaults) {
  const SettingsForm form = ReadSettingsForm(IniFile::FromText("[Base]\r\nPath=/srv\r\n"));
  EXPECT_THAT(form.servers, ElementsAre());
  EXPECT_FALSE(form.ssl);
  EXPECT_EQ(form.user, " ") << "one blank, unlike the agent's own reading";
  EXPECT_EQ(form.password, " ");
  EXPECT_EQ(form.timeout_ms, 300);
  EXPECT_FALSE(form.use_proxy);
  EXPECT_EQ(form.proxy, "1.1.1.1");
  // The proxy port is kept as text, so its default is the string "3128"; ProxyPortOf turns that
  // text into a number.
  EXPECT_EQ(form.proxy_port, "3128");
  EXPECT_EQ(form.proxy_user, "");
  EXPECT_EQ(form.proxy_password, "");
  EXPECT_EQ(form.agent_name, "");
}

TEST(SettingsFormRead, EveryField) {
  const SettingsForm form = ReadSettingsForm(IniFile::FromText(
      "[OpcServers]\r\nCount=3\r\n1=10.0.0.1\r\n3=10.0.0.3\r\nSSL=1\r\nUser=opc\r\n"
      "Password=pw\r\n[Proxy]\r\nUseProxy=1\r\nProxy=10.9.9.9\r\nPort=8080\r\nUser=pu\r\n"
      "Password=pp\r\nTimeOut=1500\r\n[Agent]\r\nName=\xD1\xE5\xE2\xE5\xF0\r\n"));
  // Count=3 decides how many numbered entries are read. Key 2 is absent, so its slot takes
  // 192.168.1.1. SSL, User and Password in the same section are not taken as entries.
  EXPECT_THAT(form.servers, ElementsAre("10.0.0.1", "192.168.1.1", "10.0.0.3"))
      << "a missing entry stands for the default address";
  EXPECT_TRUE(form.ssl);
  EXPECT_EQ(form.user, "opc");
  EXPECT_EQ(form.password, "pw");
  // TimeOut is read from [Proxy], not from [OpcServers].
  EXPECT_EQ(form.timeout_ms, 1500);
  EXPECT_TRUE(form.use_proxy);
  EXPECT_EQ(form.proxy, "10.9.9.9");
  EXPECT_EQ(form.proxy_port, "8080");
  EXPECT_EQ(form.proxy_user, "pu");
  EXPECT_EQ(form.proxy_password, "pp");
  // The name's bytes come back exactly as they stand in the file, with no change of encoding.
  EXPECT_EQ(form.agent_name, "\xD1\xE5\xE2\xE5\xF0");
}

TEST(SettingsFormProxyPort, TheFieldsTextOr80) {
  struct Case {
    const char* text;
    int32_t port;
  };
  // After blanks around the text are trimmed, only decimal digits with a value up to 65535 give a
  // port. Signs, hex, decimals, inner blanks and empty text all give 80. A leading zero is
  // accepted in "08080", but "000001", six digits long, falls back to 80 though its value is 1.
  const Case cases[] = {
      {"3128", 3128}, {" 8080 ", 8080}, {"0", 0},       {"65535", 65535}, {"08080", 8080},
      {"", 80},       {"   ", 80},      {"abc", 80},    {"80a", 80},      {"80 80", 80},
      {"-1", 80},     {"+8080", 80},    {"65536", 80},  {"99999", 80},    {"000001", 80},
      {"0x50", 80},   {"$50", 80},      {"3128.0", 80},
  };
  // The text is printed with each failure, so a failing case names itself.
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyPortOf(c.text), c.port) << '"' << c.text << '"';
  }
}

// Every field here differs from the defaults. The port text is not a number, so saving must write
// the fallback 80.
SettingsForm Edited() {
  SettingsForm form;
  form.servers = {"10.0.0.1", "10.0.0.2"};
  form.ssl = true;
  form.user = "opc";
  form.password = "pw";
  form.timeout_ms = 700;
  form.use_proxy = true;
  form.proxy = "10.9.9.9";
  form.proxy_port = "not a port";
  form.proxy_user = "pu";
  form.proxy_password = "pp";
  form.agent_name = "north";
  return form;
}

// Writing into an empty file lays down the three sections in the dialog's order, with a blank line
// between them.
TEST(SettingsFormWrite, KeysGoInTheDialogsOrder) {
  IniFile ini;
  WriteSettingsForm(ini, Edited());
  // In [OpcServers] Password comes before User, while in [Proxy] User comes first. UsePort=0 and
  // Port=80 have no form field; they are written because the file lacks them, and the next test
  // shows existing values of theirs kept.
  EXPECT_EQ(ini.ToText(),
            "[OpcServers]\r\n"
            "Count=2\r\n"
            "1=10.0.0.1\r\n"
            "2=10.0.0.2\r\n"
            "SSL=1\r\n"
            "Password=pw\r\n"
            "User=opc\r\n"
            "UsePort=0\r\n"
            "Port=80\r\n"
            "\r\n"
            "[Proxy]\r\n"
            "UseProxy=1\r\n"
            "Proxy=10.9.9.9\r\n"
            "Port=80\r\n"
            "User=pu\r\n"
            "Password=pp\r\n"
            "TimeOut=700\r\n"
            "\r\n"
            "[Agent]\r\n"
            "Name=north\r\n");
}

// As the installer leaves it, with keys of the dialog in another order and keys it has
// no field for.
const std::string kInstalled =
    "[Base]\r\n"
    "Password=1F$A$0$\r\n"
    "Path=/srv/queue\r\n"
    "\r\n"
    "[Agent]\r\n"
    "Name=old\r\n"
    "\r\n"
    "[Proxy]\r\n"
    "TimeOut=300\r\n"
    "Port=3128\r\n"
    "\r\n"
    "[OpcServers]\r\n"
    "User=u\r\n"
    "Count=3\r\n"
    "1=10.0.0.1\r\n"
    "2=10.0.0.2\r\n"
    "3=10.0.0.3\r\n"
    "UsePort=1\r\n"
    "Port=8443\r\n"
    "CAFile=/etc/opc/ca.pem\r\n";

// Keys already in the file keep their line, and the sections keep their order, [Proxy] before
// [OpcServers]. Keys the file lacked are appended at the end of their section. Entries 2 and 3 go
// because Count drops to 1. [Base], UsePort, Port and CAFile have no form field and stay as they
// were.
TEST(SettingsFormWrite, KeysInTheFileChangeInPlaceAndTheOthersStay) {
  IniFile ini = IniFile::FromText(kInstalled);
  // Reading first gives the form the file's values. So what changes on disk is the three edited
  // fields plus the defaults the form showed for keys the file lacked.
  SettingsForm form = ReadSettingsForm(ini);
  form.servers = {"10.0.0.7"};
  form.agent_name = "new";
  form.proxy_port = "8080";
  WriteSettingsForm(ini, form);
  EXPECT_EQ(ini.ToText(),
            "[Base]\r\n"
            "Password=1F$A$0$\r\n"
            "Path=/srv/queue\r\n"
            "\r\n"
            "[Agent]\r\n"
            "Name=new\r\n"
            "\r\n"
            "[Proxy]\r\n"
            "TimeOut=300\r\n"
            "Port=8080\r\n"
            "UseProxy=0\r\n"
            "Proxy=1.1.1.1\r\n"
            "User=\r\n"
            "Password=\r\n"
            "\r\n"
            "[OpcServers]\r\n"
            "User=u\r\n"
            "Count=1\r\n"
            "1=10.0.0.7\r\n"
            "UsePort=1\r\n"
            "Port=8443\r\n"
            "CAFile=/etc/opc/ca.pem\r\n"
            "SSL=0\r\n"
            "Password=\" \"\r\n");  // the blank the dialog showed for the missing key
}

// The list is written as Count=0, every old numbered entry is removed, and reading it back gives
// no servers at all, not three default addresses.
TEST(SettingsFormWrite, AnEmptyServerListIsCountZeroAndNoEntries) {
  IniFile ini = IniFile::FromText(kInstalled);
  SettingsForm form = ReadSettingsForm(ini);
  form.servers.clear();
  WriteSettingsForm(ini, form);
  EXPECT_EQ(ini.Get("OpcServers", "Count"), "0");
  for (const char* key : {"1", "2", "3"}) {
    EXPECT_EQ(ini.Get("OpcServers", key), std::nullopt) << key;
  }
  EXPECT_THAT(ReadServerList(ini), ElementsAre());
}

// What WriteSettingsForm stores must read back as the same form, and the agent's own reader must
// take it too.
TEST(SettingsFormWrite, WhatIsSavedShowsAgainAndTheAgentReadsIt) {
  IniFile ini = IniFile::FromText(kInstalled);
  SettingsForm form = Edited();
  form.user = " opc ";  // blanks that the file must keep
  form.proxy_port = " 8080";
  WriteSettingsForm(ini, form);
  SettingsForm shown = ReadSettingsForm(IniFile::FromText(ini.ToText()));
  // The file holds the parsed port, so the blank before 8080 is gone on reading back; the
  // expectation is changed to match.
  form.proxy_port = "8080";
  EXPECT_EQ(shown, form);

  // The agent reads the same file with its own rules. UsePort, Port and CAFile come from
  // kInstalled, since the form never writes over them.
  const AgentSettings agent = ReadAgentSettings(ini, "/opt/tarnwick");
  EXPECT_EQ(agent.user, " opc ");
  EXPECT_EQ(agent.proxy_port, 8080);
  EXPECT_TRUE(agent.use_port) << "the dialog has no field for it: it stays";
  EXPECT_EQ(agent.port, 8443);
  EXPECT_EQ(agent.ca_file, "/etc/opc/ca.pem");
}

TEST(SettingsFormWrite, AnAgentNameTheFileCannotHoldChangesNothing) {
  IniFile ini = IniFile::FromText(kInstalled);
  SettingsForm form = Edited();
  form.agent_name = "two\r\nlines";
  // A line break cannot be held in one line of the file, so the write is refused with
  // invalid_argument.
  EXPECT_THROW(WriteSettingsForm(ini, form), std::invalid_argument);
  // The file is unchanged even though Name is the last key in the write order. The refusal
  // therefore comes before any key is written.
  EXPECT_EQ(ini.ToText(), kInstalled);
}

TEST(SettingsFormAddress, DottedText) {
  struct Case {
    const char* text;
    const char* dotted;
  };
  // Text of four dot-separated decimal numbers, each 0 to 255 and at most three digits long, is
  // rewritten without leading zeros. Missing or empty parts count as 0, so "10" gives 10.0.0.0. A
  // fifth part, a sign, 256 or a four-digit part leaves the text unchanged.
  const Case cases[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"010.001.000.255", "10.1.0.255"},
      {"", "0.0.0.0"},
      {"10..1", "10.0.1.0"},
      {"10", "10.0.0.0"},
      {"1.2.3.", "1.2.3.0"},
      // Not an address of four numbers: kept as it is.
      {"256.1.1.1", "256.1.1.1"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"1.2.3.4.", "1.2.3.4."},
      {"proxy.local", "proxy.local"},
      {"1.2.3.-4", "1.2.3.-4"},
      {"1.2.3.0004", "1.2.3.0004"},
  };
  // The input is printed with each failure.
  for (const Case& c : cases) {
    EXPECT_EQ(DottedAddress(c.text), c.dotted) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tarnwick
