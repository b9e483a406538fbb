#pragma once
// The transit pipe: the road of the job log from the threads that write it to the
// history writer. In the product its write end is the process's standard output; the
// history writer's thread owns the read end. This file pair holds every system call of
// the pipe.
//
// The pipe holds nothing back: a job-log write (WriteAndWait, WriteJobLog) returns only
// when the reader has handled its bytes, stamped, filed and shown them, and sent the
// TimeTick of a record they start. A job therefore never runs ahead of its own log:
// a report it sends next reaches the monitor after the TimeTick of its record, and the
// console's column it reads next is the one after its heading.
//
// Each piece of the log is handed over twice between the two threads (the bytes one
// way, the handled count back), and a job writes its pieces one after another. Waking
// a sleeping thread costs far more than handling a piece, so both sides first look
// again for a short while (kHandOverSpin) before they sleep: a busy log goes through
// without sleeping, an idle one costs the spin once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

namespace dialvane {

class TransitPipe {
 public:
  // How long a side keeps looking for the other's next step before it sleeps.
  static constexpr std::chrono::microseconds kHandOverSpin{100};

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
  // pipe is full, but not for the reader's handling. A failed write is fatal:
  // "Transit Pipe writing failure".
  void Write(std::string_view bytes);

  // A job-log write: writes all bytes, then waits until the reader has reported them
  // handled. Writers take turns, so a piece stays whole. Once the reader has stopped,
  // waiting writers go on and later writes are dropped: no one would file them.
  void WriteAndWait(std::string_view bytes);

  // The reader's side of the handshake: `count` more bytes that it read are handled.
  void Handled(std::size_t count);
  // The reader reads no more (it met the stop byte).
  void ReaderStopped();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  bool taken_over_ = false;
  // What descriptor 1 stood for before the take-over; -1 when there was nothing.
  int former_output_ = -1;

  // One job-log writer at a time, from its write to the end of its wait.
  std::mutex writer_turn_;
  // Changes of the handled count and of the stop are made under `handshake_`, so that
  // `handled_changed_` wakes a sleeping writer; a spinning writer reads them without it.
  std::mutex handshake_;
  std::condition_variable handled_changed_;
  std::uint64_t written_ = 0;              // bytes of job-log writes (writer's turn)
  std::atomic<std::uint64_t> handled_{0};  // bytes the reader reported handled
  std::atomic<bool> reader_stopped_{false};
};

// Keeps a copy of the process's standard output before the pipe takes it over (for
// headless echo): a new descriptor the caller owns, or -1 on failure.
int KeepOriginalOutput();

// The product's job log writer: WriteAndWait on the pipe that took standard output
// over; without one, the bytes go to standard output as they are. Fatal "Transit Pipe
// writing failure" if a write fails.
void WriteJobLog(std::string_view bytes);

}  // namespace dialvane
