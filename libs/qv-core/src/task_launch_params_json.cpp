/*
 * Writes launch parameters as one compact JSON object, and supplies the starting-point and text
 * writers that the workspace-preparation payload also uses. to_json builds a value tree from small
 * helpers, one for each shape of field, and turns it into text at the end. Text that is not UTF-8
 * is repaired along the way, so the errors that can come back are those from writing an agent
 * choice.
 */
#include <qv_base/utf8.hpp>
#include <qv_core/task_launch_params.hpp>
#include <qv_json/write.hpp>

#include <array>

#include "starting_point_json.hpp"

namespace qv_core {
namespace detail {

qv_json::Value json_text(std::string_view text) {
  // The repair loses information: the bytes a, 0xFF, b become a, U+FFFD, b, and the original
  // cannot be recovered. Use it for text where that is acceptable.
  return qv_json::Value(qv_base::utf8_lossy(text));
}

qv_json::Value to_json_value(const task_manager::StartingPoint& starting_point) {
  using task_manager::StartingPoint;
  struct Writer {
    qv_json::Value operator()(const StartingPoint::RepositoryBranch& v) const {
      return wrap("RepositoryBranch", qv_json::Value::object()
                                          .push("repository", json_text(v.repository))
                                          .push("branch", json_text(v.branch)));
    }
    qv_json::Value operator()(const StartingPoint::RepositoryCommit& v) const {
      return wrap("RepositoryCommit", qv_json::Value::object()
                                          .push("repository", json_text(v.repository))
                                          .push("commit", json_text(v.commit)));
    }
    qv_json::Value operator()(const StartingPoint::FilesystemSnapshot& v) const {
      return wrap("FilesystemSnapshot",
                  qv_json::Value::object().push("snapshot_id", json_text(v.snapshot_id)));
    }
    // Puts the fields under a single key that names the alternative, so a snapshot id of s1 gives
    // {"FilesystemSnapshot":{"snapshot_id":"s1"}}. A reader tells the kinds apart by that key.
    static qv_json::Value wrap(std::string_view variant, qv_json::Value fields) {
      qv_json::Value object = qv_json::Value::object();
      object.push(std::string(variant), std::move(fields));
      return object;
    }
  };
  // The visitor must cover each alternative, so adding one without a writer fails to compile.
  return std::visit(Writer{}, starting_point.value);
}

}  // namespace detail

namespace task_manager {
namespace {

using qv_core::detail::json_text;
using qv_json::Value;

// This table and the two below are indexed by the numeric value of an enum, so their order must
// follow the enumerators. With four entries the valid values are 0 to 3, and 2 gives "json"; a new
// enumerator needs its name added in the same place.
constexpr std::array<std::string_view, 4> kOutputFormatNames{"text", "basic-text", "json",
                                                             "stream-json"};
constexpr std::array<std::string_view, 2> kAgentUiStyleNames{"native", "qv"};
constexpr std::array<std::string_view, 4> kMcpTransportNames{"stdio", "local", "http", "sse"};

template <class T, class Write>
Value optional_value(const std::optional<T>& value, Write&& write) {
  // The writer runs only when there is a value, so it can take a plain reference and need not
  // handle absence.
  return value ? write(*value) : Value(nullptr);
}

Value optional_text(const std::optional<std::string>& value) {
  return optional_value(value, [](const std::string& text) { return json_text(text); });
}

Value optional_bool(const std::optional<bool>& value) {
  return optional_value(value, [](bool flag) { return Value(flag); });
}

Value text_array(const std::vector<std::string>& texts) {
  // An empty list gives [], which stays distinct from the null written for an absent one.
  Value array = Value::array();
  for (const auto& text : texts)
    array.push(json_text(text));
  return array;
}

Value text_map(const std::map<std::string, std::string>& map) {
  Value object = Value::object();
  // std::map iterates in key order, so equal maps give the same sequence of keys.
  for (const auto& [key, value] : map)
    object.push(qv_base::utf8_lossy(key), json_text(value));
  return object;
}

// Each pair as a two-element array, name (or key) first.
Value pairs(const TextPairs& list) {
  // Arrays keep the order of the list and any repeated names, which an object could not do
  // reliably: A=1 followed by A=2 becomes [["A","1"],["A","2"]].
  Value array = Value::array();
  for (const auto& [name, value] : list) {
    array.push(Value::array().push(json_text(name)).push(json_text(value)));
  }
  return array;
}

// Absent optional keys of a server entry are left out, not written as null.
Value mcp_server(const McpServerConfig& server) {
  Value object = Value::object();
  // Name and type are written for every server; the keys after them depend on what is set.
  object.push("name", json_text(server.name));
  object.push("type", Value(kMcpTransportNames[static_cast<std::size_t>(server.type)]));
  if (server.command)
    object.push("command", json_text(*server.command));
  // Presence is tested, not content, so a list that is set but empty is still written as [].
  if (server.args)
    object.push("args", text_array(*server.args));
  if (server.url)
    object.push("url", json_text(*server.url));
  if (server.env)
    object.push("env", text_map(*server.env));
  if (server.headers)
    object.push("headers", text_map(*server.headers));
  if (server.timeout)
    object.push("timeout", Value(*server.timeout));
  if (server.tools)
    object.push("tools", text_array(*server.tools));
  return object;
}

Value output_config(const OutputConfig& config) {
  return Value::object()
      .push("output_format",
            Value(kOutputFormatNames[static_cast<std::size_t>(config.output_format)]))
      .push("agent_ui_style",
            Value(kAgentUiStyleNames[static_cast<std::size_t>(config.agent_ui_style)]))
      .push("non_interactive", Value(config.non_interactive));
}

}  // namespace

// Gives the whole text or an error, never a partial object.
std::expected<std::string, qv_base::ErrorChain> to_json(const TaskLaunchParams& params) {
  namespace fs_snapshots = qv_domain_types::fs_snapshots;
  Value models = Value::array();
  for (const auto& choice : params.models) {
    auto written = qv_domain_types::agent::to_json(choice);
    // The first choice that cannot be written ends the call, and its error is converted to the
    // chain type this function returns.
    if (!written)
      return std::unexpected(qv_base::as_error_chain(std::move(written).error()));
    models.push(std::move(*written));
  }
  // No server list gives null, while a list without entries gives [].
  Value mcp_servers = optional_value(params.mcp_servers, [](const auto& servers) {
    Value array = Value::array();
    for (const auto& server : servers)
      array.push(mcp_server(server));
    return array;
  });

  Value object = Value::object();
  // Every key below is pushed on each call. Optional settings that were never set appear as null,
  // unlike the missing keys of a server entry, while focus, record and headless are plain flags
  // and so are true or false.
  object.push("starting_point", qv_core::detail::to_json_value(params.starting_point))
      .push("working_copy_mode", fs_snapshots::to_json(params.working_copy_mode))
      .push("description", json_text(params.description))
      .push("models", std::move(models))
      .push("agent_type", Value(qv_domain_types::agent::to_string(params.agent_type)))
      .push("split_mode", Value(qv_domain_types::task::to_json_name(params.split_mode)))
      .push("focus", Value(params.focus))
      .push("record", Value(params.record))
      .push("task_id", json_text(params.task_id))
      .push("output_config", output_config(params.output_config))
      .push("sandbox_profile", optional_text(params.sandbox_profile))
      .push("fs_snapshots", optional_text(params.fs_snapshots))
      .push("devcontainer_path", optional_text(params.devcontainer_path))
      .push("allow_egress", optional_bool(params.allow_egress))
      .push("allow_containers", optional_bool(params.allow_containers))
      .push("allow_vms", optional_bool(params.allow_vms))
      .push("allow_web_search", optional_bool(params.allow_web_search))
      .push("interactive_mode", optional_bool(params.interactive_mode))
      .push("record_output", optional_bool(params.record_output))
      .push("timeout", optional_text(params.timeout))
      .push("llm_provider", optional_text(params.llm_provider))
      .push("environment_variables", optional_value(params.environment_variables, pairs))
      .push("delivery_method", optional_text(params.delivery_method))
      .push("target_branch", optional_text(params.target_branch))
      .push("create_metadata_commits", optional_bool(params.create_metadata_commits))
      .push("notifications", optional_bool(params.notifications))
      .push("labels", optional_value(params.labels, pairs))
      .push("fleet", optional_text(params.fleet))
      .push("mcp_servers", std::move(mcp_servers))
      .push("with_extensions", optional_value(params.with_extensions, text_array))
      .push("headless", Value(params.headless))
      .push("title", optional_text(params.title))
      .push("arena_workspace_mode",
            optional_value(params.arena_workspace_mode, [](fs_snapshots::WorkingCopyMode mode) {
              // The same writer as for working_copy_mode, so both keys spell a given mode alike.
              return fs_snapshots::to_json(mode);
            }));
  return qv_json::to_compact(object);
}

}  // namespace task_manager
}  // namespace qv_core
