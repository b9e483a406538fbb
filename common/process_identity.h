#pragma once
// Which process the program is, and whether the process a status file names still runs
// as that program.

#include <cstdint>
#include <string_view>

namespace common {

// This process's id.
std::int64_t OwnProcessId();

// Whether process `pid` exists and is `program`: the name the system keeps for it, or
// the file name of the first word of its command line, is `program`. An id the system
// has given to another program since (after a restart, say) does not count. Where the
// system does not tell the name, a process that exists counts. A process of another
// user counts too.
bool ProgramRunning(std::int64_t pid, std::string_view program);

}  // namespace common
