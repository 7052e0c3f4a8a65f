/*
 * Checks a list's item count and byte total against its bound and words the refusal for the first
 * limit passed.
 */
#include "list_bounds.hpp"

namespace qv_fs_snapshots_daemon::server {

std::optional<std::string> oversize_list(const ListBound& bound, std::size_t items,
                                         std::size_t bytes) {
  const std::string refused =
      std::string(bound.request) + " refused: " + std::string(bound.field) + " of ";
  // Both limits are inclusive: with most_items 4, 4 items pass and 5 are refused. A list over both
  // limits is refused for its count.
  if (items > bound.most_items) {
    const std::string unit(bound.unit);
    return refused + std::to_string(items) + " " + unit + " exceeds " +
           std::to_string(bound.most_items) + " " + unit;
  }
  if (bytes > bound.most_bytes) {
    return refused + std::to_string(bytes) + " bytes exceeds " + std::to_string(bound.most_bytes) +
           " bytes";
  }
  return std::nullopt;
}

}  // namespace qv_fs_snapshots_daemon::server
