#pragma once
// Results of task-manager operations as the daemon's replies carry them, and
// their JSON readers. Each reader takes one reply's JSON text and returns the
// record or a reader error with the line and column where reading stopped;
// nothing is returned partially. A `Failure` variant or an `Err` envelope is a
// successful reading: it carries the daemon's refusal to the operation.

#include <qv_json/error.hpp>

#include <qv_base/error_chain.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv_core::task_manager {

// The reply's result envelope: `{"Ok": value}` or `{"Err": "refusal"}`, the
// refusal as a one-message chain of the daemon's text.
template <class T>
using Envelope = std::expected<T, qv_base::ErrorChain>;

struct TaskLaunchResult {
  struct Success {
    std::vector<std::string> session_ids;
    std::vector<std::filesystem::path> working_dirs;
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    std::string error;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Success, Failure> value;
  bool operator==(const TaskLaunchResult&) const = default;
};

// The shape shared by the replies to saving a draft and stopping or clearing
// a task.
struct SuccessOrFailure {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    std::string error;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Success, Failure> value;
  bool operator==(const SuccessOrFailure&) const = default;
};
using SaveDraftResult = SuccessOrFailure;
using TaskStopResult = SuccessOrFailure;

// Everything the session launcher needs to start one agent session.
struct PreparedSession {
  std::string session_id;
  std::filesystem::path recorder_socket_path;
  // The agent's command line, program first; raw bytes, not necessarily UTF-8.
  std::vector<std::string> agent_argv;
  // In order; a name may repeat.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> workspace_path;
  bool operator==(const PreparedSession&) const = default;
};

struct TaskLaunchCommand {
  std::string session_id;
  std::string command;
  bool operator==(const TaskLaunchCommand&) const = default;
};

using ReadError = qv_json::Error;
template <class T>
using ReadResult = std::expected<T, ReadError>;

ReadResult<TaskLaunchResult> read_task_launch_result(std::string_view json);
ReadResult<SaveDraftResult> read_save_draft_result(std::string_view json);
ReadResult<TaskStopResult> read_task_stop_result(std::string_view json);
ReadResult<Envelope<PreparedSession>> read_prepared_session_envelope(std::string_view json);
ReadResult<std::vector<TaskLaunchCommand>> read_launch_commands(std::string_view json);
// The envelope without a value: `{"Ok": null}` or `{"Err": "…"}`.
ReadResult<Envelope<void>> read_unit_envelope(std::string_view json);

}  // namespace qv_core::task_manager
