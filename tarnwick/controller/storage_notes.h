#pragma once
// What the settings keep the queue database from storing, told once when the agent
// starts and again when the settings are saved: the rows would fail one by one
// otherwise, or (a blank name) be left out without a word. The reports themselves are
// sent all the same.

#include <string>
#include <vector>

namespace tarnwick {

// One line per problem, for the error log: a blank [Agent] Name or one longer than the
// queue database holds (no report is stored), and each [OpcServers] address longer than
// it holds (that server's reports are not stored), named with its key. Texts and
// settings are Windows-1251.
std::vector<std::string> StorageNotes(const std::string& agent_name,
                                      const std::vector<std::string>& servers);

}  // namespace tarnwick
