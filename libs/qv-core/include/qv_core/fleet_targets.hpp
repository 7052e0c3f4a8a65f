#pragma once
// The fleet servers that can take tasks, as the daemon lists them.

#include <qv_core/task_manager_records.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_server::fleet_tasks {

struct FleetServer {
  std::string name;
  std::string url;
  std::string state;
  bool operator==(const FleetServer&) const = default;
};

struct FleetTargetServer {
  FleetServer server;
  std::vector<std::string> executors;  // empty when absent
  std::optional<std::string> error;
  bool operator==(const FleetTargetServer&) const = default;
};

// The `result_json` of a GetFleetTargets reply.
qv_core::task_manager::ReadResult<qv_core::task_manager::Envelope<std::vector<FleetTargetServer>>>
read_fleet_targets_envelope(std::string_view json);

}  // namespace qv_server::fleet_tasks
