/*
 * Copies a request's byte strings into text and builds the group list that goes with a uid and
 * gid.
 */
#include "launch_request_values.hpp"

#include <algorithm>

#include "qv_base/utf8.hpp"
#include "qv_platform/host_paths.hpp"

namespace qv_fs_snapshots_daemon::server::launch_values {

std::string text_of(const types::ByteString& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::optional<std::string> utf8_text(const types::ByteString& bytes) {
  std::string text = text_of(bytes);
  if (!qv_base::is_valid_utf8(text))
    return std::nullopt;
  return text;
}

std::vector<gid_t> groups_for(uid_t uid, gid_t gid) {
  std::vector<gid_t> groups{gid};
  // The gid stays first and each group appears once: gid 20 with database groups 20, 12, 12 gives
  // 20, 12.
  for (const gid_t group : qv_platform::user_database_groups(uid))
    if (std::ranges::find(groups, group) == groups.end())
      groups.push_back(group);
  return groups;
}

}  // namespace qv_fs_snapshots_daemon::server::launch_values
