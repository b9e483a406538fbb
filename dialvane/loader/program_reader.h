#pragma once
// The program file reader: a station's firmware as an Intel HEX file, read into the
// program image and checked strictly before anything is dialled. Only data records
// (type 0) and one termination record are allowed; the program must run without a gap
// in its end up to 0xFFFF, start on a 512-byte boundary from 0x1200 to 0xEE00 after
// rounding down, and carry one of the built-in station loaders on top.
//
// A refusal is the text the "Load to" job writes to its log, exactly as the operator
// knows it. The reader itself is a pure function over a byte source, so memory and a
// file are read alike; it allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dialvane/loader/program_image.h"

namespace dialvane {

// The bytes of a program file as stored on disk. The reader does the text mode's work
// itself (a CR LF pair is one line end, a Ctrl-Z ends the file), so that a file reads
// the same on every platform.
class ProgramSource {
 public:
  enum class Outcome {
    kByte,       // `byte` is the next byte
    kEnd,        // the end of the file: every later call answers kEnd too
    kReadError,  // the file could not be read
    kNothing,    // no byte, while the file reports neither its end nor an error
  };
  struct Read {
    Outcome outcome = Outcome::kEnd;
    std::uint8_t byte = 0;
  };

  virtual ~ProgramSource() = default;
  virtual Read Next() = 0;
};

// A program file held in memory (tests, the fuzz target).
class MemoryProgramSource final : public ProgramSource {
 public:
  explicit MemoryProgramSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit MemoryProgramSource(std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  // The source keeps a view of the bytes: a temporary would be gone before the reading.
  explicit MemoryProgramSource(std::string&& text) = delete;

  Read Next() override {
    if (at_ == bytes_.size()) return {};
    return {Outcome::kByte, bytes_[at_++]};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Reads the whole of `source` into `image`, rebuilt from scratch. Empty when the image
// is ready to be loaded; otherwise the refusal ("< file contents error: ... >" or
// "< file reading error >"), a text of static storage. A refused image stays as far as
// the reading got. A source answering kNothing is fatal.
std::string_view ReadProgram(ProgramSource& source, ProgramImage& image);

// Reads the program file at `path` into `image`. Empty when the image is ready;
// otherwise the job log's text: "< file not found >", "< file opening error >", or
// a refusal of ReadProgram().
std::string ReadProgramFile(const std::string& path, ProgramImage& image);

}  // namespace dialvane
