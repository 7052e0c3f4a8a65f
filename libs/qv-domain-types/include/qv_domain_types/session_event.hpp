#pragma once
// One thing that happened in an agent session of a task, as the unified daemon
// pushes it. The program only reads events; a decoded event is immutable and
// is shared read-only among the subscribers of its task.
//
// In JSON an event is an object whose member "type" (anywhere in it) holds the
// kind's tag value, beside the kind's members; or an array whose first element
// is the tag value and whose other elements are the members in declaration
// order. Every kind's last member is `ts`, an RFC 3339 instant.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_domain_types/boxed.hpp"
#include "qv_domain_types/session_account.hpp"
#include "qv_domain_types/session_event_values.hpp"
#include "qv_domain_types/session_priority.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_domain_types/token_usage.hpp"
#include "qv_json/error.hpp"
#include "qv_json/fwd.hpp"
#include "qv_json/time.hpp"
#include "qv_json/value.hpp"

namespace qv_domain_types::session_event {

using Timestamp = qv_json::UtcTimestamp;
using task::LogLevel;
using task::TaskState;
using task::ToolStatus;

class SessionEvent;

// ---- Conversation ----------------------------------------------------------

struct Status {
  TaskState status = TaskState::Draft;
  Timestamp ts;
  friend bool operator==(const Status&, const Status&) = default;
};

struct Log {
  LogLevel level = LogLevel::Info;
  std::string message;
  std::optional<std::string> tool_execution_id;
  Timestamp ts;
  friend bool operator==(const Log&, const Log&) = default;
};

struct Thought {
  std::string thought;
  std::optional<std::string> reasoning;
  Timestamp ts;
  friend bool operator==(const Thought&, const Thought&) = default;
};

struct ToolUse {
  std::string tool_name;
  qv_json::Value tool_args;  // any JSON value; null is a value
  std::string tool_execution_id;
  ToolStatus status = ToolStatus::Started;
  Timestamp ts;
  friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

struct ToolResult {
  std::string tool_name;
  std::string tool_output;
  std::string tool_execution_id;
  ToolStatus status = ToolStatus::Started;
  Timestamp ts;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

struct FileEdit {
  std::string file_path;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  std::optional<std::string> description;
  Timestamp ts;
  friend bool operator==(const FileEdit&, const FileEdit&) = default;
};

struct FileRead {
  std::string file_path;
  Timestamp ts;
  friend bool operator==(const FileRead&, const FileRead&) = default;
};

struct UserInput {
  std::string author;
  std::string content;
  Timestamp ts;
  friend bool operator==(const UserInput&, const UserInput&) = default;
};

struct Plan {
  std::vector<PlanEntry> entries;
  bool is_update = false;
  Timestamp ts;
  friend bool operator==(const Plan&, const Plan&) = default;
};

struct TurnComplete {
  std::string stop_reason;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  Timestamp ts;
  friend bool operator==(const TurnComplete&, const TurnComplete&) = default;
};

struct AgentMessage {
  std::string message_id;
  std::string content;
  bool is_thinking = false;
  std::uint64_t pty_byte_offset = 0;
  Timestamp ts;
  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

struct LlmRequest {
  std::string model;
  std::uint32_t message_count = 0;
  std::string response_summary;
  bool has_tool_calls = false;
  Boxed<TokenUsage> usage;  // empty when the request reported none
  std::optional<std::string> serving_credential_account;
  bool is_session_tied = false;
  Timestamp ts;
  friend bool operator==(const LlmRequest&, const LlmRequest&) = default;
};

struct AgentQuestion {
  std::string request;
  SessionAgentQuestionKind kind = SessionAgentQuestionKind::FreeForm;
  std::string prompt;
  std::vector<SessionAgentQuestionOption> options;
  Timestamp ts;
  friend bool operator==(const AgentQuestion&, const AgentQuestion&) = default;
};

struct SessionAccount {
  session_account::SessionAccountEvent event;
  Timestamp ts;
  friend bool operator==(const SessionAccount&, const SessionAccount&) = default;
};

struct PriorityChanged {
  session_priority::SessionPriority from = session_priority::SessionPriority::Normal;
  session_priority::SessionPriority to = session_priority::SessionPriority::Normal;
  std::string by;
  Timestamp ts;
  friend bool operator==(const PriorityChanged&, const PriorityChanged&) = default;
};

// ---- Commands, sandbox, workspace and orchestration --------------------------

struct SandboxCommandStarted {
  std::string execution_id;
  std::string command;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> session_socket_path;
  std::optional<std::uint32_t> shell_pid;
  Timestamp ts;
  friend bool operator==(const SandboxCommandStarted&, const SandboxCommandStarted&) = default;
};

struct SandboxCommandCompleted {
  std::string execution_id;
  std::optional<std::uint32_t> exit_code;  // unsigned: a negative code is refused
  std::optional<std::int32_t> signal;
  OutputStats stats;
  std::optional<std::vector<PipelineSegmentStatus>> pipeline_status;
  Timestamp ts;
  friend bool operator==(const SandboxCommandCompleted&, const SandboxCommandCompleted&) = default;
};

struct SubAgent {
  std::string sub_agent_id;
  std::string parent_session_id;
  Boxed<SessionEvent> event;  // never empty once read
  Timestamp ts;
  friend bool operator==(const SubAgent&, const SubAgent&) = default;
};

struct Delegation {
  DelegationKind kind = DelegationKind::Started;
  std::optional<std::string> description;
  std::uint32_t active_sub_agents = 0;
  std::uint32_t total_sub_agents = 0;
  std::optional<qv_json::Value> payload;  // never a JSON null
  Timestamp ts;
  friend bool operator==(const Delegation&, const Delegation&) = default;
};

struct Orchestration {
  OrchestrationKind kind = OrchestrationKind::TaskCreated;
  std::optional<std::string> target_session_id;
  std::optional<std::string> description;
  std::optional<qv_json::Value> payload;  // never a JSON null
  Timestamp ts;
  friend bool operator==(const Orchestration&, const Orchestration&) = default;
};

struct RawAcpMessage {
  std::string raw_json;  // the message's text, not parsed
  std::optional<std::string> method;
  std::optional<std::string> session_id;
  Timestamp ts;
  friend bool operator==(const RawAcpMessage&, const RawAcpMessage&) = default;
};

struct CommandStart {
  std::string execution_id;
  std::string executable;
  std::vector<std::string> args;
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::optional<std::string> cwd;
  Timestamp ts;
  friend bool operator==(const CommandStart&, const CommandStart&) = default;
};

struct CommandChunk {
  std::string execution_id;
  std::vector<std::uint8_t> data;
  bool is_stderr = false;
  Timestamp ts;
  friend bool operator==(const CommandChunk&, const CommandChunk&) = default;
};

struct CommandEnd {
  std::string execution_id;
  std::optional<std::int32_t> exit_code;
  std::optional<std::int32_t> signal;
  Timestamp ts;
  friend bool operator==(const CommandEnd&, const CommandEnd&) = default;
};

struct WorkspacePrepared {
  std::filesystem::path working_dir;
  std::string working_copy;  // free text, not limited to the working-copy modes
  std::string provider;
  Timestamp ts;
  friend bool operator==(const WorkspacePrepared&, const WorkspacePrepared&) = default;
};

struct FileWrite {
  std::string execution_id;
  std::string file_path;
  std::uint64_t bytes_written = 0;
  bool is_create = false;
  Timestamp ts;
  friend bool operator==(const FileWrite&, const FileWrite&) = default;
};

struct ContextFiles {
  std::string kind;
  std::string files_json;  // the file list as JSON text, not parsed
  std::uint32_t total_count = 0;
  Timestamp ts;
  friend bool operator==(const ContextFiles&, const ContextFiles&) = default;
};

// ---- The event ---------------------------------------------------------------

class SessionEvent {
 public:
  // The 27 kinds in index order; the index is the kind's number on the wire.
  using Data =
      std::variant<Status, Log, Thought, ToolUse, ToolResult, FileEdit, FileRead, UserInput, Plan,
                   TurnComplete, SandboxCommandStarted, SandboxCommandCompleted, SubAgent,
                   Delegation, Orchestration, RawAcpMessage, CommandStart, CommandChunk, CommandEnd,
                   WorkspacePrepared, FileWrite, ContextFiles, AgentMessage, LlmRequest,
                   AgentQuestion, SessionAccount, PriorityChanged>;

  SessionEvent() = default;
  template <class Kind>
  requires std::is_constructible_v<Data, Kind&&>
  explicit SessionEvent(Kind&& kind) : data(std::forward<Kind>(kind)) {}

  Data data;

  [[nodiscard]] std::size_t kind() const noexcept { return data.index(); }
  // The tag value, e.g. "tool_use".
  [[nodiscard]] std::string_view tag() const;
  // The kind's name, e.g. "ToolUse".
  [[nodiscard]] std::string_view kind_name() const;
  // When the event happened.
  [[nodiscard]] const Timestamp& ts() const;

  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

inline constexpr std::size_t kSessionEventKinds = 27;

// The 27 tag values in index order, "status" to "priority_changed".
[[nodiscard]] std::span<const std::string_view> session_event_tags();

// Reads one event from a complete JSON text (the `event_json` of a pushed
// task event). Errors found while scanning the text (syntax, the tag) carry
// " at line L column C"; errors in the kind's members do not.
[[nodiscard]] std::expected<SessionEvent, qv_json::Error> read_session_event(
    std::string_view json_text);

// Reads a nested event (the `event` of a sub_agent event) from a value held
// whole; the kind may also be given as its index.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   SessionEvent& out);

}  // namespace qv_domain_types::session_event
