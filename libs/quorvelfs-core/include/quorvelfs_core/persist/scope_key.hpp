#pragma once
// Scopes as the store names them: "b:" plus a branch id in hexadecimal,
// "s:" plus the 16 bytes of a snapshot id (Scope::to_string writes both).

#include <string_view>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/node_tables.hpp"

namespace quorvelfs_core::persist {

// Reads a key back, leniently: the branch number may have any count of
// digits of either case and one leading "+" as long as it fits in 64 bits;
// the snapshot bytes may be written in either case. Anything else is
// "bad scope key <key>".
[[nodiscard]] FsResult<Scope> parse_scope_key(std::string_view key);

}  // namespace quorvelfs_core::persist
