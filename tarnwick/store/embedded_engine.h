#pragma once
// The embedded Firebird engine keeps its lock files in one folder that every process
// opening the same database must share. Its default, /tmp/firebird, belongs to the
// packaged server's group, so an ordinary user cannot use it; such a user's agent
// gets a private lock folder instead. A FIREBIRD_LOCK set by the user always wins.

namespace tarnwick {

// Chooses the lock folder, once per process and before the engine first starts; later
// calls do nothing. Throws std::runtime_error when a private folder is needed and
// cannot be made.
void PrepareEmbeddedEngine();

}  // namespace tarnwick
