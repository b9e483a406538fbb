// The lines that tell, at start and when the settings are saved, what the settings keep
// the queue database from storing.
#include "tarnwick/controller/storage_notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kUnstored =
    ": no report is stored in the queue database; reports are still sent to the servers";

TEST(StorageNotesTest, NamesWhatCannotBeStoredAndNothingElse) {
  struct Case {
    std::string agent_name;
    std::vector<std::string> servers;
    std::vector<std::string> notes;
  };
  const std::string address_255 = std::string(251, '9') + ".1.1";
  const std::string address_256 = std::string(252, '9') + ".1.1";
  const std::vector<Case> cases = {
      {"relay", {"10.0.0.1", address_255}, {}},
      // Blanks beyond a column are dropped, not refused.
      {std::string(80, 'a') + "  ", {address_255 + "   "}, {}},
      {"", {"10.0.0.1"}, {"[Agent] Name is blank" + kUnstored}},
      {" \t ", {}, {"[Agent] Name is blank" + kUnstored}},
      {std::string(81, 'a'),
       {},
       {"[Agent] Name is 81 characters long, more than the 80 the queue database holds" +
        kUnstored}},
      {"relay",
       {"10.0.0.1", address_256, "10.0.0.2", address_256 + "0"},
       {"[OpcServers] 2=" + address_256 +
            " is 256 characters long, more than the 255 the queue database holds: the reports "
            "for this server are sent but not stored",
        "[OpcServers] 4=" + address_256 + "0" +
            " is 257 characters long, more than the 255 the queue database holds: the reports "
            "for this server are sent but not stored"}},
      // With no report stored at all, an address is not worth a line of its own.
      {"", {address_256}, {"[Agent] Name is blank" + kUnstored}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent_name);
    EXPECT_EQ(StorageNotes(c.agent_name, c.servers), c.notes);
  }
}

}  // namespace
}  // namespace tarnwick
