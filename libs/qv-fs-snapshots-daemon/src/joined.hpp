#pragma once
// Texts joined with a separator, as the daemon's messages list them.

#include <span>
#include <string>
#include <string_view>

namespace qv_fs_snapshots_daemon {

[[nodiscard]] inline std::string joined(std::span<const std::string> parts,
                                        std::string_view separator) {
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0)
      text.append(separator);
    text.append(parts[index]);
  }
  return text;
}

}  // namespace qv_fs_snapshots_daemon
