#pragma once
// What both kinds of launch (sandboxed and elevated) read from a request the
// same way: its byte strings as text, and the groups of the identity it
// asks to run as.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/byte_string.hpp"

namespace qv_fs_snapshots_daemon::server::launch_values {

// The bytes as they are.
[[nodiscard]] std::string text_of(const types::ByteString& bytes);

// The text of `bytes`, or nothing when they are not UTF-8.
[[nodiscard]] std::optional<std::string> utf8_text(const types::ByteString& bytes);

// The target user's groups: its gid, and the groups the user database puts
// the user in (none for a uid without an entry).
[[nodiscard]] std::vector<gid_t> groups_for(uid_t uid, gid_t gid);

}  // namespace qv_fs_snapshots_daemon::server::launch_values
