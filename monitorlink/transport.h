#pragma once
// The link transport: what stands in for data-carrying window messages between
// processes. Every receiving window is an endpoint, a local socket in a private
// folder named by the window's 32-bit handle. A send connects, writes one frame and
// waits up to its time-out for the one-word result; the receiving side runs its
// handler on the thread that serves the endpoint and answers with the return value.
// Peers running under another user id are refused in both directions.
//
// The folder is $VELMORA_LINK_DIR, else $XDG_RUNTIME_DIR/velmora-link, else
// /tmp/velmora-link-<uid>; it is created with mode 0700 and refused when it is not a
// directory owned by this user and closed to everybody else.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace monitorlink {

using WindowHandle = uint32_t;

// The system object behind an endpoint, as an event loop takes it (a socket on POSIX).
// Code outside the transport only hands it to its event loop.
using NativeHandle = std::intptr_t;

// Set-up failures of the transport (folder, socket): the caller decides whether they
// are fatal.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One message as the receiving window sees it.
struct Message {
  uint32_t code = 0;    // the window message; kWmCopyData for data blocks
  uint32_t wparam = 0;  // a window handle or 0
  uint32_t tag = 0;     // 0 in a name registration, else the message number
  std::span<const uint8_t> data;
};

enum class SendStatus { kAnswered, kTimedOut, kFailed };

struct SendResult {
  SendStatus status = SendStatus::kFailed;
  uint32_t value = 0;  // the receiver's answer when status is kAnswered
  bool answered() const { return status == SendStatus::kAnswered; }
};

// The folder of the endpoints; created and checked on first use. Throws LinkError.
std::filesystem::path LinkFolder();

// Sends one message to the window `to` and waits for its answer until `timeout` has
// passed. Never throws for a peer's failure: a missing window, a refused peer, a
// receiver that closes without answering are kFailed.
SendResult SendToWindow(WindowHandle to, uint32_t code, uint32_t wparam, uint32_t tag,
                        std::span<const uint8_t> data, std::chrono::nanoseconds timeout);

// Whether the window `window` is there, as far as this side can tell: false only when
// its endpoint is missing or nobody listens on it any more (its process has ended).
// Connects and closes without a frame, which a receiving endpoint drops without a word.
bool WindowExists(WindowHandle window);

// A receiving window. Messages are served only while the owning thread calls Serve(),
// one at a time, each as soon as its frame has arrived whole; senders wait in line
// meanwhile. Frames are read side by side, so a sender that stalls in the middle of
// its frame holds up nobody; it is dropped 5 seconds after it connected.
class Endpoint {
 public:
  // The handler's return value is the sender's answer; std::nullopt leaves the sender
  // without an answer until it gives up (a window that never returns).
  using Handler = std::function<std::optional<uint32_t>(const Message&)>;

  // Creates the endpoint under a fresh handle. Throws LinkError.
  explicit Endpoint(Handler handler);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  WindowHandle handle() const { return handle_; }

  // Serves messages until `wait` has passed without one arriving, or Stop() is called,
  // or (with `once`) after the first served message. Returns the number served.
  // nullopt waits without limit.
  int Serve(std::optional<std::chrono::nanoseconds> wait, bool once = false);

  // Serves until Stop() is called.
  void ServeUntilStopped() { Serve(std::nullopt); }

  // Makes a running or the next Serve() return; callable from any thread.
  void Stop();

  // What an event loop watches: it becomes ready to read when a sender is waiting or
  // more of a frame has arrived, and the loop then calls Serve(0ns).
  NativeHandle ReadyHandle() const;

 private:
  // The endpoint's system objects: its listening socket, its wake-up event, the
  // connections whose frames are arriving and those left without an answer. The
  // platform's transport defines them.
  struct Sockets;

  // Each gives true when it served a message.
  bool AcceptSender();
  bool ReadArriving(NativeHandle connection);
  void DropStalledFrames();
  void DropArriving(size_t index, const char* why);
  void DropHungUpParked();

  Handler handler_;
  WindowHandle handle_ = 0;
  std::filesystem::path path_;
  std::unique_ptr<Sockets> sockets_;
};

}  // namespace monitorlink
