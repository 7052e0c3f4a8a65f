#pragma once
// How a task's working copy is prepared.

#include <cstdint>
#include <span>
#include <string_view>

#include "qv_json/fwd.hpp"
#include "qv_json/value.hpp"

namespace qv_domain_types::fs_snapshots {

// "isolated" "cow-overlay" "worktree" "in-place"
enum class WorkingCopyMode : std::uint8_t { Isolated, CowOverlay, Worktree, InPlace };

[[nodiscard]] std::span<const std::string_view> working_copy_mode_names();
[[nodiscard]] std::string_view to_json_name(WorkingCopyMode mode);
// The variant name: "Isolated", "CowOverlay", "Worktree", "InPlace".
[[nodiscard]] std::string_view debug_name(WorkingCopyMode mode);
// The JSON string of the spelling.
[[nodiscard]] qv_json::Value to_json(WorkingCopyMode mode);

qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, WorkingCopyMode&);

}  // namespace qv_domain_types::fs_snapshots
