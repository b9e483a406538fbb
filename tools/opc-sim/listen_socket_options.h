#pragma once
// The options of opc-sim's listening sockets. While opc-sim listens on a port, the port
// is its alone: another listener on it is refused, where sharing it would let the
// system split the clients between the two. Its own port can be bound again at once
// after a restart or a "down", while connections it closed are still winding down.

#include <httplib.h>

namespace opcsim {

// Set on a new socket before it is bound (socket_t is the HTTP library's socket handle).
void SetListenSocketOptions(socket_t socket);

}  // namespace opcsim
