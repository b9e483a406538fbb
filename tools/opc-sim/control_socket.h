#pragma once
// opc-sim's control socket: a Unix stream socket that takes one text command per line
// and answers each with one line. Connections are served one after another.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace opcsim {

class ControlSocket {
 public:
  // Returns the answer line (without its newline) for one command line.
  using Execute = std::function<std::string(std::string_view line)>;

  // Binds `path` (an old socket file there is replaced) and serves on a thread of its
  // own. Throws std::runtime_error when the socket cannot be made.
  ControlSocket(std::string path, Execute execute);
  // Stops serving, closes the socket and removes its file.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

 private:
  void Serve();
  void ServeConnection(int connection);
  // Waits until `fd` is readable; false when asked to stop.
  bool WaitReadable(int fd);

  const std::string path_;
  const Execute execute_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace opcsim
