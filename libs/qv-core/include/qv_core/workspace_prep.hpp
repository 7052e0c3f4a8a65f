#pragma once
// Workspace preparation as the daemon reports it.

#include <qv_core/task_manager_records.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qv_core::workspace_prep {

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
