#pragma once
// A path as the background process's messages show it: its bytes as UTF-8,
// each sequence that is not UTF-8 shown as U+FFFD.

#include <filesystem>
#include <string>

#include "qv_base/utf8.hpp"

namespace qv_background {

[[nodiscard]] inline std::string shown_path(const std::filesystem::path& path) {
  return qv_base::utf8_lossy(path.native());
}

}  // namespace qv_background
