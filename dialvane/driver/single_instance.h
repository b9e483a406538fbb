#pragma once
// One driver per monitor link folder: the first copy holds an flock()ed lock file named
// by the product identification text in the link folder (the folder the driver's
// windows live in), and keeps it for the life of the process.

namespace dialvane {

// True when another copy already holds the lock. Any other failure to take it is
// fatal: "ProgramAlreadyRun() failure #1".
bool ProgramAlreadyRun();

}  // namespace dialvane
