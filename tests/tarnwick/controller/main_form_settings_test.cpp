// The main form's settings cycle against a real "OpcTarnwick.ini": what the dialog is
// shown, what "Выход" and "Сохранить" do to the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/controller/headless_view.h"
#include "tarnwick/controller/main_form.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A view whose settings dialog answers as the test says, and keeps what it was shown.
class ScriptedView : public HeadlessView {
 public:
  ScriptedView() : HeadlessView(false) {}
  // Keeps a copy of every form the dialog is asked to show, in call order, so a test can count the
  // openings and check what each one held. The form handed back is whatever `answer` makes of the
  // shown one.
  std::optional<SettingsForm> EditSettings(const SettingsForm& shown) override {
    this->shown.push_back(shown);
    return answer ? std::optional<SettingsForm>(answer(shown)) : std::nullopt;
  }
  std::vector<SettingsForm> shown;
  std::function<SettingsForm(SettingsForm)> answer;  // none: "Выход"
};

// Hand-edited: comments, blanks around "=", LF line ends, keys the dialog does not
// know, and readable by everybody.
const std::string kHandEdited =
    "; the agent at the north station\n"
    "[Base]\n"
    "Password = 1F$A$0$\n"
    "[OpcServers]\n"
    "Count = 2\n"
    "1 = 10.0.0.1\n"
    "2 = 10.0.0.2\n"
    "User = opc\n"
    "Password = server-secret\n"
    "UsePort=1\n"
    "Port=8443\n"
    "[Proxy]\n"
    "Port = 3129\n"
    "[Agent]\n"
    "Name = north\n";

// Each test gets a directory of its own under the system temp directory, used as the form's home.
// Its only content is the hand-edited file, so any rewrite shows up in the bytes, the mode or a
// stray file.
class MainFormSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "main-form-settings-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so it needs the writable buffer of a local
    // string rather than a literal.
    home_ = mkdtemp(pattern.data());
    // Binary mode keeps the LF line ends, so the byte-for-byte comparisons see exactly what was
    // written.
    std::ofstream(Ini(), std::ios::binary) << kHandEdited;
    // The mode is set outright so the umask does not decide it; the tests tell a save apart by the
    // owner-only mode it leaves.
    fs::permissions(Ini(), fs::perms(0644), fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path Ini() const { return home_ / "OpcTarnwick.ini"; }
  std::string IniBytes() const {
    std::ifstream in(Ini(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Only names are collected, so a test can check that the ini file is the only entry left in the
  // directory.
  std::vector<fs::path> Files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(home_))
      files.push_back(entry.path().filename());
    return files;
  }

  fs::path home_;
  ScriptedView view_;
};

TEST_F(MainFormSettingsTest, TheDialogShowsTheFileAndExitLeavesItUntouched) {
  MainForm form({home_}, view_);
  const auto written_before = fs::last_write_time(Ini());
  form.SetupClicked();
  ASSERT_EQ(view_.shown.size(), 1u);
  const SettingsForm& shown = view_.shown[0];
  EXPECT_THAT(shown.servers, ElementsAre("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ(shown.user, "opc");
  EXPECT_EQ(shown.password, "server-secret");
  EXPECT_EQ(shown.proxy_port, "3129");
  // The file's [Proxy] section holds only Port, so this address is what the form shows when none
  // is stored.
  EXPECT_EQ(shown.proxy, "1.1.1.1");
  EXPECT_EQ(shown.agent_name, "north");

  EXPECT_EQ(IniBytes(), kHandEdited) << "byte for byte";
  // A save leaves owner read and write only, as the next test checks, so a mode still at 0644
  // means nothing was written.
  EXPECT_EQ(fs::status(Ini()).permissions(), fs::perms(0644)) << "not even rewritten";
  EXPECT_EQ(fs::last_write_time(Ini()), written_before);
  EXPECT_EQ(Files(), std::vector<fs::path>{"OpcTarnwick.ini"});
}

TEST_F(MainFormSettingsTest, SaveWritesTheDialogsKeysForTheOwnerAlone) {
  MainForm form({home_}, view_);
  // Clears every server, blanks the proxy port and renames the agent, leaving the other fields as
  // they were shown.
  view_.answer = [](SettingsForm f) {
    f.servers.clear();
    f.proxy_port = "";
    f.agent_name = "south";
    return f;
  };
  form.SetupClicked();
  ASSERT_EQ(view_.shown.size(), 1u);

  EXPECT_EQ(fs::status(Ini()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Files(), std::vector<fs::path>{"OpcTarnwick.ini"}) << "no temporary file left";
  const common::IniFile ini = common::IniFile::Load(Ini());
  // Count follows the emptied list, and the numbered keys of the old servers are removed rather
  // than left behind.
  EXPECT_EQ(ini.Get("OpcServers", "Count"), "0");
  EXPECT_EQ(ini.Get("OpcServers", "1"), std::nullopt);
  EXPECT_EQ(ini.Get("OpcServers", "2"), std::nullopt);
  EXPECT_EQ(ini.Get("Proxy", "Port"), "80") << "a blank port field";
  EXPECT_EQ(ini.Get("Agent", "Name"), "south");
  // Keys the dialog does not show, in [Base] and [OpcServers], come through the save unchanged.
  EXPECT_EQ(ini.Get("Base", "Password"), "1F$A$0$");
  EXPECT_EQ(ini.Get("OpcServers", "UsePort"), "1");
  EXPECT_EQ(ini.Get("OpcServers", "Port"), "8443");
  const std::string text = IniBytes();
  // The leading comment line and the first section stay where they were.
  EXPECT_THAT(text, HasSubstr("; the agent at the north station\n[Base]\n"));

  // The next opening shows what was saved.
  form.SetupClicked();
  ASSERT_EQ(view_.shown.size(), 2u);
  EXPECT_THAT(view_.shown[1].servers, ElementsAre());
  EXPECT_EQ(view_.shown[1].proxy_port, "80");
  EXPECT_EQ(view_.shown[1].agent_name, "south");
}

// What a save keeps the queue database from storing is said when it is saved, as at
// the start.
TEST_F(MainFormSettingsTest, ASaveThatKeepsReportsFromBeingStoredSaysSo) {
  MainForm form({home_}, view_);
  // 252 nines plus ".1.1" make an address of 252 + 4 = 256 characters, the length the expected
  // error line names.
  const std::string long_address = std::string(252, '9') + ".1.1";
  for (const auto& [name, servers, line] : {
           std::tuple{std::string(), std::vector<std::string>{"10.0.0.1"},
                      std::string("[Agent] Name is blank: no report is stored")},
           std::tuple{std::string("south"), std::vector<std::string>{"10.0.0.1", long_address},
                      "[OpcServers] 2=" + long_address + " is 256 characters long"},
       }) {
    // The lambda refers to the current row, and it is only called inside SetupClicked on the same
    // pass, while that row is still alive.
    view_.answer = [&](SettingsForm f) {
      f.agent_name = name;
      f.servers = servers;
      return f;
    };
    form.SetupClicked();
    // The error file is read whole after each save, so each pass looks for its own line anywhere
    // in it.
    std::ifstream error_file(home_ / "TarnwickError.txt", std::ios::binary);
    const std::string errors((std::istreambuf_iterator<char>(error_file)), {});
    EXPECT_THAT(errors, HasSubstr(line));
  }
}

TEST_F(MainFormSettingsTest, AFileThatCannotBeWrittenIsLoggedAndKeptAsItWas) {
  MainForm form({home_}, view_);
  view_.answer = [](SettingsForm f) {
    f.agent_name = "two\r\nlines";  // a name the file cannot hold
    return f;
  };
  // A name with a line break is refused when the file is written. The failure must reach the log
  // and not escape as an exception.
  EXPECT_NO_THROW(form.SetupClicked());
  EXPECT_EQ(IniBytes(), kHandEdited);
  EXPECT_EQ(view_.LineCount(), 1) << "the error is in the log";
  std::ifstream error_file(home_ / "TarnwickError.txt", std::ios::binary);
  const std::string errors((std::istreambuf_iterator<char>(error_file)), {});
  EXPECT_THAT(errors, HasSubstr("Name"));
  // The logged message names the offending key but does not carry the server password.
  EXPECT_THAT(errors, ::testing::Not(HasSubstr("server-secret")));
}

}  // namespace
}  // namespace tarnwick
