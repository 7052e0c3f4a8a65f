#include "qv_testkit/scoped_current_dir.hpp"

#include <system_error>

namespace qv_testkit {

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  // The earlier directory may have gone meanwhile; a destructor cannot fail.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace qv_testkit
