#pragma once
// The per-user directories programs keep their own files in.

#include <filesystem>
#include <optional>

namespace qv_platform {

// Where a program keeps state of its own that outlives one run (logs,
// histories): $XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state; none when neither names a place.
[[nodiscard]] std::optional<std::filesystem::path> user_state_directory();

}  // namespace qv_platform
