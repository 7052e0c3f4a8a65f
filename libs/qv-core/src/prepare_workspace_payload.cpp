/*
 * Turns a workspace-preparation payload into compact JSON text, or gives an error when the
 * repository path is not valid UTF-8.
 */
#include <qv_base/utf8.hpp>
#include <qv_core/workspace_prep.hpp>
#include <qv_json/write.hpp>

#include "starting_point_json.hpp"

namespace qv_core::workspace_prep {

std::expected<std::string, qv_base::ErrorChain> to_json(
    const PrepareWorkspaceRequestPayload& payload) {
  const std::string& repo_path = payload.repo_path.native();
  // The path is refused, not repaired, because a replaced byte would name a different path. The
  // free texts below go through json_text, which does replace bad bytes.
  if (!qv_base::is_valid_utf8(repo_path)) {
    return std::unexpected(qv_base::ErrorChain("path contains invalid UTF-8 characters"));
  }
  // An absent value becomes null, so its key is still written.
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? detail::json_text(*text) : qv_json::Value(nullptr);
  };
  qv_json::Value object = qv_json::Value::object();
  object.push("repo_path", qv_json::Value(repo_path))
      .push("starting_point", detail::to_json_value(payload.starting_point))
      .push("working_copy_mode", qv_domain_types::fs_snapshots::to_json(payload.working_copy_mode))
      .push("fs_snapshots", optional_text(payload.fs_snapshots))
      .push("task_id", optional_text(payload.task_id));
  return qv_json::to_compact(object);
}

}  // namespace qv_core::workspace_prep
