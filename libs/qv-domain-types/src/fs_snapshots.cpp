/*
 * Gives each working copy mode a JSON name and a debug name, and reads and writes the JSON form.
 * Both name tables are indexed by the enumerator's value.
 */
#include "qv_domain_types/fs_snapshots.hpp"

#include <array>

#include "enum_json.hpp"

namespace qv_domain_types::fs_snapshots {
namespace {
// Must follow the order of WorkingCopyMode; reading casts the matched index to the enum.
constexpr std::array<std::string_view, 4> kNames = {"isolated", "cow-overlay", "worktree",
                                                    "in-place"};
// Needs the same order as kNames, or the two names of a mode would disagree.
constexpr std::array<std::string_view, 4> kDebugNames = {"Isolated", "CowOverlay", "Worktree",
                                                         "InPlace"};
}  // namespace

std::span<const std::string_view> working_copy_mode_names() {
  return kNames;
}
std::string_view to_json_name(WorkingCopyMode mode) {
  return detail::name_of(kNames, mode);
}
std::string_view debug_name(WorkingCopyMode mode) {
  return detail::name_of(kDebugNames, mode);
}
qv_json::Value to_json(WorkingCopyMode mode) {
  return qv_json::Value(to_json_name(mode));
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   WorkingCopyMode& out) {
  return detail::read_enum(reader, value, kNames, out);
}

}  // namespace qv_domain_types::fs_snapshots
