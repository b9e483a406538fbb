#include "tools/opc-sim/listen_socket_options.h"

#include <sys/socket.h>

namespace opcsim {

// SO_REUSEADDR lets a bind pass over connections in TIME_WAIT but, unlike the
// SO_REUSEPORT that the HTTP library sets by default, never over a socket that
// listens. Should it fail, the bind goes on without it: a port just released may then
// be refused for a while, which Up() reports.
void SetListenSocketOptions(socket_t socket) {
  const int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace opcsim
