#include "tarnwick/controller/storage_notes.h"

#include "tarnwick/store/column_limits.h"
#include "tarnwick/store/row_address.h"

namespace tarnwick {
namespace {

std::string TooLong(size_t length, size_t column_length) {
  return " is " + std::to_string(length) + " characters long, more than the " +
         std::to_string(column_length) + " the queue database holds: ";
}

}  // namespace

std::vector<std::string> StorageNotes(const std::string& agent_name,
                                      const std::vector<std::string>& servers) {
  std::vector<std::string> notes;
  const std::string unstored =
      "no report is stored in the queue database; reports are still sent to the servers";
  if (TrimBlanks(agent_name).empty()) {
    notes.push_back("[Agent] Name is blank: " + unstored);
  } else if (!FitsColumn(agent_name, kOrgColumnLength)) {
    notes.push_back("[Agent] Name" + TooLong(StoredLength(agent_name), kOrgColumnLength) +
                    unstored);
  }
  // With no report stored at all, an address is not worth a line of its own.
  if (!notes.empty()) return notes;
  for (size_t i = 0; i < servers.size(); ++i) {
    if (FitsColumn(servers[i], kIpColumnLength)) continue;
    notes.push_back("[OpcServers] " + std::to_string(i + 1) + "=" + servers[i] +
                    TooLong(StoredLength(servers[i]), kIpColumnLength) +
                    "the reports for this server are sent but not stored");
  }
  return notes;
}

}  // namespace tarnwick
