#pragma once
// Saved drafts and task executions as the daemon lists them, with their JSON
// readers. The program only reads these records.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_domain_types/agent.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_json/fwd.hpp"

namespace qv_domain_types::task {

// A saved draft task. `status` and `created_at` are the daemon's free texts.
struct TaskInfo {
  std::string id;
  std::string title;
  std::string status;
  std::string repository;
  std::string branch;
  std::string created_at;
  std::vector<agent::AgentChoice> models;
  std::optional<std::string> repository_id;
  friend bool operator==(const TaskInfo&, const TaskInfo&) = default;
};

// How far a task's result has been delivered.
struct DeliveryStatus {
  struct BranchCreated {
    friend bool operator==(const BranchCreated&, const BranchCreated&) = default;
  };
  struct PullRequestCreated {
    std::uint32_t pr_number = 0;
    std::string title;
    friend bool operator==(const PullRequestCreated&, const PullRequestCreated&) = default;
  };
  struct PullRequestMerged {
    std::uint32_t pr_number = 0;
    friend bool operator==(const PullRequestMerged&, const PullRequestMerged&) = default;
  };
  std::variant<BranchCreated, PullRequestCreated, PullRequestMerged> value;
  friend bool operator==(const DeliveryStatus&, const DeliveryStatus&) = default;
};

// A task that has run or runs. `timestamp` and `activity` are free texts.
struct TaskExecution {
  std::string id;
  std::string repository;
  std::string branch;
  std::vector<agent::AgentChoice> agents;
  TaskState state = TaskState::Draft;
  std::string timestamp;
  std::vector<std::string> activity;
  std::vector<DeliveryStatus> delivery_status;
  std::optional<std::filesystem::path> working_dir;
  friend bool operator==(const TaskExecution&, const TaskExecution&) = default;
};

// The `drafts_json` and `executions_json` texts of a GetInitialTasks reply.
// Errors carry the line and column where reading stopped.
[[nodiscard]] std::expected<std::vector<TaskInfo>, qv_json::Error> read_task_infos(
    std::string_view json);
[[nodiscard]] std::expected<std::vector<TaskExecution>, qv_json::Error> read_task_executions(
    std::string_view json);

qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TaskInfo&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, DeliveryStatus&);
qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, TaskExecution&);

}  // namespace qv_domain_types::task
