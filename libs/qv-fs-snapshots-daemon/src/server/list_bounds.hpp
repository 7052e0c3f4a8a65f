#pragma once
// How long a list a peer sends may be, by the request and field that carry
// it. A list's decode makes one item per entry, however empty: a 16 MiB
// frame holds four million of them, which the daemon would otherwise make,
// walk and then refuse one by one. Each list is judged on its count and its
// items' bytes as they lie in a request's bytes, before the request is
// decoded (request_bounds.hpp).
//
//   if (auto refusal = oversize_list(kRenewZfsLeaseTargets, 5, 40))
//     return error_reply(*refusal);   // "RenewZfsLease refused: targets of 5 names exceeds
//                                     //  4 names"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv_fs_snapshots_daemon::server {

// One list of byte strings a peer may send: the request and field a refusal
// names, what its items are called, and the most items and the most bytes
// (the items' own, together) it may hold.
struct ListBound {
  std::string_view request;
  std::string_view field;
  std::string_view unit;
  std::size_t most_items = 0;
  std::size_t most_bytes = 0;
};

// A renewal moves the lease of one name or of a clone and its origin; the
// daemon answers any other count with its own refusal, which a client
// sending a few too many still gets (4 leaves it room), while millions of
// empty names are refused before they are made. A ZFS name is at most 255
// bytes (ZFS_MAX_DATASET_NAME_LEN less its NUL): 4 of them 1020.
inline constexpr ListBound kRenewZfsLeaseTargets{.request = "RenewZfsLease",
                                                 .field = "targets",
                                                 .unit = "names",
                                                 .most_items = 4,
                                                 .most_bytes = 4 * 255};

// Why a list of `items` items holding `bytes` bytes together is longer than
// `bound` allows, if it is: "{request} refused: {field} of {items} {unit}
// exceeds {most_items} {unit}", or "... {field} of {bytes} bytes exceeds
// {most_bytes} bytes". The count is judged first.
[[nodiscard]] std::optional<std::string> oversize_list(const ListBound& bound, std::size_t items,
                                                       std::size_t bytes);

}  // namespace qv_fs_snapshots_daemon::server
