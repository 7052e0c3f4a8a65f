#pragma once
// Workspace preparation: the request payload this program sends and the
// workspace the daemon reports back.

#include <qv_base/error_chain.hpp>
#include <qv_core/task_launch_params.hpp>
#include <qv_core/task_manager_records.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv_core::workspace_prep {

// The JSON object of a PrepareWorkspace request.
struct PrepareWorkspaceRequestPayload {
  std::filesystem::path repo_path;
  task_manager::StartingPoint starting_point;
  task_manager::WorkingCopyMode working_copy_mode{};
  std::optional<std::string> fs_snapshots;
  std::optional<std::string> task_id;
  bool operator==(const PrepareWorkspaceRequestPayload&) const = default;
};

// Compact JSON, every key present in field order (absent values as null).
// A repository path that is not UTF-8 cannot be written: "path contains
// invalid UTF-8 characters".
std::expected<std::string, qv_base::ErrorChain> to_json(
    const PrepareWorkspaceRequestPayload& payload);

// Where the prepared workspace lives.
struct HostHandle {
  struct Local {
    bool operator==(const Local&) const = default;
  };
  struct Remote {
    std::string executor_id;
    std::filesystem::path session_socket_path;
    bool operator==(const Remote&) const = default;
  };
  std::variant<Local, Remote> value;
  bool operator==(const HostHandle&) const = default;
};

struct PreparedWorkspace {
  std::filesystem::path path;
  std::optional<std::string> snapshot_ref;
  std::optional<std::string> cleanup_token;
  HostHandle host_handle;
  bool operator==(const PreparedWorkspace&) const = default;
};

task_manager::ReadResult<task_manager::Envelope<PreparedWorkspace>>
read_prepared_workspace_envelope(std::string_view json);

}  // namespace qv_core::workspace_prep
