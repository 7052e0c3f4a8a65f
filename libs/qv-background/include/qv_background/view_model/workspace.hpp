#pragma once
// What the launcher takes from the directory it was started in: the
// completion snapshot of the enclosing repository and the workspace label.

#include <filesystem>
#include <optional>
#include <string>

#include "qv_background/view_model/autocomplete_snapshot.hpp"

namespace qv_background::view_model {

// The tracked files and workflow commands of the repository that contains
// `dir`, or, outside any repository, just the whitelisted commands on PATH.
// Runs the enumerators to completion on a one-thread context of its own and
// falls back to the built-in snapshot when they fail.
[[nodiscard]] AutocompleteSnapshot workspace_autocomplete_snapshot(
    const std::filesystem::path& dir);

// "~" for the home directory itself, "~/<rest>" inside it, else `dir` in
// full; in full too when the home directory is unknown. Bytes that are not
// UTF-8 are shown as U+FFFD.
[[nodiscard]] std::string workspace_label_for(const std::filesystem::path& dir,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace qv_background::view_model
