#pragma once
// The priority of the sender's thread.

namespace tarnwick {

// Raises the calling thread one step above normal, as far as the system lets an
// unprivileged process go: without the right to raise its priority the thread simply
// stays at the normal one.
void RaiseThreadPriority();

}  // namespace tarnwick
