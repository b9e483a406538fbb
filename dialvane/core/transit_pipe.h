#pragma once
// The transit pipe: the road of the job log from the threads that write it to the
// history writer. In the product its write end is the process's standard output, so
// that any thread writes the log with ordinary output calls; the history writer's
// thread owns the read end. This file pair holds every system call of the pipe.

#include <cstddef>
#include <span>
#include <string_view>

namespace dialvane {

class TransitPipe {
 public:
  // Creates the pipe ("Transit Pipe creation failure"). With take_over_stdout, the
  // write end replaces descriptor 1 ("Transit Pipe opening failure") and stdout is
  // made unbuffered ("Transit Pipe unbuffering failure"), so every byte written to
  // standard output travels at once. Without it (tests, benches) the pipe is private.
  explicit TransitPipe(bool take_over_stdout);
  // Closes the pipe. A taken-over standard output gets its former file back first (or is
  // closed, when it had none), so that late output of the process neither blocks nor
  // meets a pipe without a reader.
  ~TransitPipe();

  TransitPipe(const TransitPipe&) = delete;
  TransitPipe& operator=(const TransitPipe&) = delete;

  // Blocks until at least one byte is there and reads what is there, up to the
  // buffer's size (which must not be empty). A failed read or the end of input (no
  // write end left) is fatal: "Transit Pipe reading failure".
  std::size_t Read(std::span<char> buffer);

  // Writes all bytes into the pipe (the write end, whichever it is); blocks while the
  // pipe is full. A failed write is fatal: "Transit Pipe writing failure".
  void Write(std::string_view bytes);

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  bool taken_over_ = false;
  // What descriptor 1 stood for before the take-over; -1 when there was nothing.
  int former_output_ = -1;
};

// Keeps a copy of the process's standard output before the pipe takes it over (for
// headless echo): a new descriptor the caller owns, or -1 on failure.
int KeepOriginalOutput();

// The product's job log writer: the bytes go to standard output (unbuffered) and so
// into the pipe. Fatal "Transit Pipe writing failure" if a write fails.
void WriteJobLog(std::string_view bytes);

}  // namespace dialvane
