#include "dialvane/driver/file_manager.h"

#include <array>

namespace dialvane {

void FileManager(const FileManagerParts& parts) {
  parts.start_port_manager();
  parts.writer->EnterFolder();

  // Whole chunks instead of single bytes per read: the writer still takes the bytes
  // one by one, in order, and the chunk is on screen and on disk before its writer is
  // let go.
  std::array<char, 4096> buffer;
  for (;;) {
    const std::size_t got = parts.pipe->Read(buffer);
    if (parts.writer->Handle({buffer.data(), got})) break;
    parts.pipe->Handled(got);
  }
  parts.pipe->ReaderStopped();

  const bool close_failed = !parts.writer->Close();
  parts.screen->WriteText(Console::kLowLevel, "\n\nFile Manager stopped.");
  parts.send_exit_ready();
  parts.exit_ready->Wait();
  parts.quit_loop(close_failed);
}

}  // namespace dialvane
