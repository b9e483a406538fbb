#include "tools/modem-sim/program_file_writer.h"

#include <fstream>
#include <system_error>

namespace modemsim {

std::string WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot create \"" + part.string() + "\"";
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return "cannot write \"" + part.string() + "\"";
    }
  }
  std::error_code error;
  std::filesystem::rename(part, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return "cannot rename \"" + part.string() + "\" to \"" + path.string() +
           "\": " + error.message();
  }
  return {};
}

}  // namespace modemsim
