#pragma once
// The validated description of one task launch, its builder and its JSON form.
//
// The launcher fills a `TaskLaunchParamsBuilder` from the window; `build()`
// checks the required fields in a fixed order and reports the first failure
// as a message the launcher shows unchanged. The daemon receives the result
// as the JSON text of `to_json` inside control-plane requests.

#include <qv_base/error_chain.hpp>
#include <qv_domain_types/agent.hpp>
#include <qv_domain_types/fs_snapshots.hpp>
#include <qv_domain_types/task.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv_core::task_manager {

using qv_domain_types::agent::AgentChoice;
using qv_domain_types::agent::AgentSoftware;
using qv_domain_types::fs_snapshots::WorkingCopyMode;
using qv_domain_types::task::SplitMode;

// Where the work of a task starts. `repository` holds an absolute URL or a
// local path exactly as the user gave it.
struct StartingPoint {
  struct RepositoryBranch {
    std::string repository;
    std::string branch;
    bool operator==(const RepositoryBranch&) const = default;
  };
  struct RepositoryCommit {
    std::string repository;
    std::string commit;
    bool operator==(const RepositoryCommit&) const = default;
  };
  struct FilesystemSnapshot {
    std::string snapshot_id;
    bool operator==(const FilesystemSnapshot&) const = default;
  };

  std::variant<RepositoryBranch, RepositoryCommit, FilesystemSnapshot> value;

  bool operator==(const StartingPoint&) const = default;
};

// `RepositoryBranch { repository: "…", branch: "…" }`, for logs.
std::string debug_string(const StartingPoint& starting_point);

enum class OutputFormat : std::uint8_t { Text, BasicText, Json, StreamJson };
enum class AgentUiStyle : std::uint8_t { Native, Qv };

struct OutputConfig {
  OutputFormat output_format = OutputFormat::Text;
  AgentUiStyle agent_ui_style = AgentUiStyle::Native;
  bool non_interactive = false;
  bool operator==(const OutputConfig&) const = default;
};

enum class McpTransport : std::uint8_t { Stdio, Local, Http, Sse };

// One MCP server offered to the agents.
struct McpServerConfig {
  std::string name;
  McpTransport type = McpTransport::Stdio;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::uint64_t> timeout;
  std::optional<std::vector<std::string>> tools;
  bool operator==(const McpServerConfig&) const = default;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// Fields 11 and later are policy and delivery settings handed to the daemon
// unchanged; the daemon gives them their meaning.
struct TaskLaunchParams {
  StartingPoint starting_point;
  WorkingCopyMode working_copy_mode{};
  std::string description;
  std::vector<AgentChoice> models;
  AgentSoftware agent_type = AgentSoftware::Codex;
  SplitMode split_mode = SplitMode::None;
  bool focus = false;
  bool record = true;
  std::string task_id;
  OutputConfig output_config;
  std::optional<std::string> sandbox_profile;
  std::optional<std::string> fs_snapshots;
  std::optional<std::string> devcontainer_path;
  std::optional<bool> allow_egress;
  std::optional<bool> allow_containers;
  std::optional<bool> allow_vms;
  std::optional<bool> allow_web_search;
  std::optional<bool> interactive_mode;
  std::optional<bool> record_output;
  std::optional<std::string> timeout;  // e.g. "30m"
  std::optional<std::string> llm_provider;
  std::optional<TextPairs> environment_variables;
  std::optional<std::string> delivery_method;
  std::optional<std::string> target_branch;
  std::optional<bool> create_metadata_commits;
  std::optional<bool> notifications;
  std::optional<TextPairs> labels;
  std::optional<std::string> fleet;
  std::optional<std::vector<McpServerConfig>> mcp_servers;
  std::optional<std::vector<std::string>> with_extensions;
  bool headless = false;
  std::optional<std::string> title;
  std::optional<WorkingCopyMode> arena_workspace_mode;

  bool operator==(const TaskLaunchParams&) const = default;
};

// The compact JSON object with all 33 keys in field order; absent optional
// values are written as null. Bytes of a text that are not UTF-8 are written
// as U+FFFD. Fails only for an agent's launch binary whose path is not UTF-8
// ("path contains invalid UTF-8 characters").
std::expected<std::string, qv_base::ErrorChain> to_json(const TaskLaunchParams& params);

// Collects the fields of a launch, one optional slot each. Setters return the
// builder so calls chain; setting a slot again replaces the earlier value.
class TaskLaunchParamsBuilder {
 public:
  TaskLaunchParamsBuilder& starting_point(StartingPoint value);
  TaskLaunchParamsBuilder& working_copy_mode(WorkingCopyMode value);
  TaskLaunchParamsBuilder& description(std::string value);
  // Sets the `models` slot.
  TaskLaunchParamsBuilder& agents(std::vector<AgentChoice> value);
  TaskLaunchParamsBuilder& agent_type(AgentSoftware value);
  TaskLaunchParamsBuilder& split_mode(SplitMode value);
  TaskLaunchParamsBuilder& focus(bool value);
  TaskLaunchParamsBuilder& record(bool value);
  TaskLaunchParamsBuilder& task_id(std::string value);
  TaskLaunchParamsBuilder& output_config(OutputConfig value);
  TaskLaunchParamsBuilder& sandbox_profile(std::string value);
  TaskLaunchParamsBuilder& fs_snapshots(std::string value);
  TaskLaunchParamsBuilder& devcontainer_path(std::string value);
  TaskLaunchParamsBuilder& allow_egress(bool value);
  TaskLaunchParamsBuilder& allow_containers(bool value);
  TaskLaunchParamsBuilder& allow_vms(bool value);
  TaskLaunchParamsBuilder& allow_web_search(bool value);
  TaskLaunchParamsBuilder& interactive_mode(bool value);
  TaskLaunchParamsBuilder& record_output(bool value);
  TaskLaunchParamsBuilder& timeout(std::string value);
  TaskLaunchParamsBuilder& llm_provider(std::string value);
  TaskLaunchParamsBuilder& environment_variables(TextPairs value);
  TaskLaunchParamsBuilder& delivery_method(std::string value);
  TaskLaunchParamsBuilder& target_branch(std::string value);
  TaskLaunchParamsBuilder& create_metadata_commits(bool value);
  TaskLaunchParamsBuilder& notifications(bool value);
  TaskLaunchParamsBuilder& labels(TextPairs value);
  TaskLaunchParamsBuilder& fleet(std::string value);
  TaskLaunchParamsBuilder& mcp_servers(std::vector<McpServerConfig> value);
  TaskLaunchParamsBuilder& with_extensions(std::vector<std::string> value);
  TaskLaunchParamsBuilder& headless(bool value);
  TaskLaunchParamsBuilder& title(std::string value);
  TaskLaunchParamsBuilder& arena_workspace_mode(WorkingCopyMode value);

  // Consumes the builder: every slot is released whether or not it succeeds.
  // Checks, in order: the five required slots are set; description, models
  // and task id are not blank or empty; the starting point's own texts are
  // not blank; a repository is an absolute URL or resolves to an existing
  // path. Returns the first failure's message. Touches the file system only
  // to resolve a repository that is not an absolute URL.
  std::expected<TaskLaunchParams, qv_base::ErrorChain> build();

 private:
  std::optional<StartingPoint> starting_point_;
  std::optional<std::string> description_;
  std::optional<std::vector<AgentChoice>> models_;
  std::optional<std::string> task_id_;
  std::optional<WorkingCopyMode> working_copy_mode_;
  // Optional and defaulted fields live in their final shape from the start.
  TaskLaunchParams rest_;
};

}  // namespace qv_core::task_manager
