/*
 * Reads and writes whole test files as raw bytes.
 */
#include "qv_testkit/files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qv_testkit {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a write that fails only then still shows in the check
  // below.
  out.close();
  if (!out) {
    throw std::filesystem::filesystem_error("cannot write the test file", path,
                                            std::error_code(errno, std::generic_category()));
  }
}

}  // namespace qv_testkit
