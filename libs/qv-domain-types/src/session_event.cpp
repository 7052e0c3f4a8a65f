// Session events: 27 kinds tagged by "type", each declared as a field table.

#include "qv_domain_types/session_event.hpp"

#include <array>

#include "tagged_union.hpp"

namespace qv_domain_types::session_event {
namespace {

constexpr std::array<std::string_view, kSessionEventKinds> kTags = {
    "status",
    "log",
    "thought",
    "tool_use",
    "tool_result",
    "file_edit",
    "file_read",
    "user_input",
    "plan",
    "turn_complete",
    "sandbox_command_started",
    "sandbox_command_completed",
    "sub_agent",
    "delegation",
    "orchestration",
    "raw_acp_message",
    "command_start",
    "command_chunk",
    "command_end",
    "workspace_prepared",
    "file_write",
    "context_files",
    "agent_message",
    "llm_request",
    "agent_question",
    "session_account",
    "priority_changed",
};

constexpr std::array<std::string_view, kSessionEventKinds> kKindNames = {
    "Status",
    "Log",
    "Thought",
    "ToolUse",
    "ToolResult",
    "FileEdit",
    "FileRead",
    "UserInput",
    "Plan",
    "TurnComplete",
    "SandboxCommandStarted",
    "SandboxCommandCompleted",
    "SubAgent",
    "Delegation",
    "Orchestration",
    "RawAcpMessage",
    "CommandStart",
    "CommandChunk",
    "CommandEnd",
    "WorkspacePrepared",
    "FileWrite",
    "ContextFiles",
    "AgentMessage",
    "LlmRequest",
    "AgentQuestion",
    "SessionAccount",
    "PriorityChanged",
};

constexpr qv_json::TaggedUnionSpec kUnion{"type", "internally tagged enum SessionEvent", kTags};

qv_json::Result<void> read_usage(const qv_json::Reader& reader, const qv_json::Value& value,
                                 Boxed<TokenUsage>& out) {
  if (value.is_null()) {
    out = Boxed<TokenUsage>();
    return {};
  }
  TokenUsage usage;
  QV_TRY(qv_json::Codec<TokenUsage>::read(reader, value, usage));
  out = Boxed<TokenUsage>(std::move(usage));
  return {};
}

qv_json::Result<void> read_nested(const qv_json::Reader& reader, const qv_json::Value& value,
                                  Boxed<SessionEvent>& out) {
  SessionEvent event;
  QV_TRY(qv_json_read(reader, value, event));
  out = Boxed<SessionEvent>(std::move(event));
  return {};
}

using qv_json::field;
using qv_json::FieldSpec;
using qv_json::RecordSpec;

// Conversation kinds.
constexpr FieldSpec<Status> kStatusFields[] = {field<&Status::status>("status"),
                                               field<&Status::ts>("ts")};
constexpr FieldSpec<Log> kLogFields[] = {
    field<&Log::level>("level"), field<&Log::message>("message"),
    field<&Log::tool_execution_id>("tool_execution_id"), field<&Log::ts>("ts")};
constexpr FieldSpec<Thought> kThoughtFields[] = {field<&Thought::thought>("thought"),
                                                 field<&Thought::reasoning>("reasoning"),
                                                 field<&Thought::ts>("ts")};
constexpr FieldSpec<ToolUse> kToolUseFields[] = {
    field<&ToolUse::tool_name>("tool_name"), field<&ToolUse::tool_args>("tool_args"),
    field<&ToolUse::tool_execution_id>("tool_execution_id"), field<&ToolUse::status>("status"),
    field<&ToolUse::ts>("ts")};
constexpr FieldSpec<ToolResult> kToolResultFields[] = {
    field<&ToolResult::tool_name>("tool_name"), field<&ToolResult::tool_output>("tool_output"),
    field<&ToolResult::tool_execution_id>("tool_execution_id"),
    field<&ToolResult::status>("status"), field<&ToolResult::ts>("ts")};
constexpr FieldSpec<FileEdit> kFileEditFields[] = {
    field<&FileEdit::file_path>("file_path"), field<&FileEdit::lines_added>("lines_added"),
    field<&FileEdit::lines_removed>("lines_removed"), field<&FileEdit::description>("description"),
    field<&FileEdit::ts>("ts")};
constexpr FieldSpec<FileRead> kFileReadFields[] = {field<&FileRead::file_path>("file_path"),
                                                   field<&FileRead::ts>("ts")};
constexpr FieldSpec<UserInput> kUserInputFields[] = {field<&UserInput::author>("author"),
                                                     field<&UserInput::content>("content"),
                                                     field<&UserInput::ts>("ts")};
constexpr FieldSpec<Plan> kPlanFields[] = {
    field<&Plan::entries>("entries"), field<&Plan::is_update>("is_update"), field<&Plan::ts>("ts")};
constexpr FieldSpec<TurnComplete> kTurnCompleteFields[] = {
    field<&TurnComplete::stop_reason>("stop_reason"),
    field<&TurnComplete::input_tokens>("input_tokens"),
    field<&TurnComplete::output_tokens>("output_tokens"), field<&TurnComplete::ts>("ts")};
constexpr FieldSpec<AgentMessage> kAgentMessageFields[] = {
    field<&AgentMessage::message_id>("message_id"), field<&AgentMessage::content>("content"),
    field<&AgentMessage::is_thinking>("is_thinking"),
    field<&AgentMessage::pty_byte_offset>("pty_byte_offset"), field<&AgentMessage::ts>("ts")};
constexpr FieldSpec<LlmRequest> kLlmRequestFields[] = {
    field<&LlmRequest::model>("model"),
    field<&LlmRequest::message_count>("message_count"),
    field<&LlmRequest::response_summary>("response_summary"),
    field<&LlmRequest::has_tool_calls>("has_tool_calls"),
    qv_json::optional_field_with<&LlmRequest::usage, read_usage>("usage"),
    field<&LlmRequest::serving_credential_account>("serving_credential_account"),
    field<&LlmRequest::is_session_tied>("is_session_tied"),
    field<&LlmRequest::ts>("ts")};
constexpr FieldSpec<AgentQuestion> kAgentQuestionFields[] = {
    field<&AgentQuestion::request>("request"), field<&AgentQuestion::kind>("kind"),
    field<&AgentQuestion::prompt>("prompt"), field<&AgentQuestion::options>("options"),
    field<&AgentQuestion::ts>("ts")};
constexpr FieldSpec<SessionAccount> kSessionAccountFields[] = {
    field<&SessionAccount::event>("event"), field<&SessionAccount::ts>("ts")};
constexpr FieldSpec<PriorityChanged> kPriorityChangedFields[] = {
    field<&PriorityChanged::from>("from"), field<&PriorityChanged::to>("to"),
    field<&PriorityChanged::by>("by"), field<&PriorityChanged::ts>("ts")};

// Command, sandbox, workspace and orchestration kinds.
constexpr FieldSpec<SandboxCommandStarted> kSandboxStartedFields[] = {
    field<&SandboxCommandStarted::execution_id>("execution_id"),
    field<&SandboxCommandStarted::command>("command"),
    field<&SandboxCommandStarted::cwd>("cwd"),
    field<&SandboxCommandStarted::session_socket_path>("session_socket_path"),
    field<&SandboxCommandStarted::shell_pid>("shell_pid"),
    field<&SandboxCommandStarted::ts>("ts")};
constexpr FieldSpec<SandboxCommandCompleted> kSandboxCompletedFields[] = {
    field<&SandboxCommandCompleted::execution_id>("execution_id"),
    field<&SandboxCommandCompleted::exit_code>("exit_code"),
    field<&SandboxCommandCompleted::signal>("signal"),
    field<&SandboxCommandCompleted::stats>("stats"),
    field<&SandboxCommandCompleted::pipeline_status>("pipeline_status"),
    field<&SandboxCommandCompleted::ts>("ts")};
constexpr FieldSpec<SubAgent> kSubAgentFields[] = {
    field<&SubAgent::sub_agent_id>("sub_agent_id"),
    field<&SubAgent::parent_session_id>("parent_session_id"),
    qv_json::field_with<&SubAgent::event, read_nested>("event"), field<&SubAgent::ts>("ts")};
constexpr FieldSpec<Delegation> kDelegationFields[] = {
    field<&Delegation::kind>("kind"),
    field<&Delegation::description>("description"),
    field<&Delegation::active_sub_agents>("active_sub_agents"),
    field<&Delegation::total_sub_agents>("total_sub_agents"),
    field<&Delegation::payload>("payload"),
    field<&Delegation::ts>("ts")};
constexpr FieldSpec<Orchestration> kOrchestrationFields[] = {
    field<&Orchestration::kind>("kind"),
    field<&Orchestration::target_session_id>("target_session_id"),
    field<&Orchestration::description>("description"), field<&Orchestration::payload>("payload"),
    field<&Orchestration::ts>("ts")};
constexpr FieldSpec<RawAcpMessage> kRawAcpMessageFields[] = {
    field<&RawAcpMessage::raw_json>("raw_json"), field<&RawAcpMessage::method>("method"),
    field<&RawAcpMessage::session_id>("session_id"), field<&RawAcpMessage::ts>("ts")};
constexpr FieldSpec<CommandStart> kCommandStartFields[] = {
    field<&CommandStart::execution_id>("execution_id"),
    field<&CommandStart::executable>("executable"),
    field<&CommandStart::args>("args"),
    field<&CommandStart::pid>("pid"),
    field<&CommandStart::parent_pid>("parent_pid"),
    field<&CommandStart::cwd>("cwd"),
    field<&CommandStart::ts>("ts")};
constexpr FieldSpec<CommandChunk> kCommandChunkFields[] = {
    field<&CommandChunk::execution_id>("execution_id"), field<&CommandChunk::data>("data"),
    field<&CommandChunk::is_stderr>("is_stderr"), field<&CommandChunk::ts>("ts")};
constexpr FieldSpec<CommandEnd> kCommandEndFields[] = {
    field<&CommandEnd::execution_id>("execution_id"), field<&CommandEnd::exit_code>("exit_code"),
    field<&CommandEnd::signal>("signal"), field<&CommandEnd::ts>("ts")};
constexpr FieldSpec<WorkspacePrepared> kWorkspacePreparedFields[] = {
    field<&WorkspacePrepared::working_dir>("working_dir"),
    field<&WorkspacePrepared::working_copy>("working_copy"),
    field<&WorkspacePrepared::provider>("provider"), field<&WorkspacePrepared::ts>("ts")};
constexpr FieldSpec<FileWrite> kFileWriteFields[] = {
    field<&FileWrite::execution_id>("execution_id"), field<&FileWrite::file_path>("file_path"),
    field<&FileWrite::bytes_written>("bytes_written"), field<&FileWrite::is_create>("is_create"),
    field<&FileWrite::ts>("ts")};
constexpr FieldSpec<ContextFiles> kContextFilesFields[] = {
    field<&ContextFiles::kind>("kind"), field<&ContextFiles::files_json>("files_json"),
    field<&ContextFiles::total_count>("total_count"), field<&ContextFiles::ts>("ts")};

#define QV_KIND_SPEC(Kind) \
  constexpr RecordSpec<Kind> k##Kind{"struct variant SessionEvent::" #Kind, k##Kind##Fields};
QV_KIND_SPEC(Status)
QV_KIND_SPEC(Log)
QV_KIND_SPEC(Thought)
QV_KIND_SPEC(ToolUse)
QV_KIND_SPEC(ToolResult)
QV_KIND_SPEC(FileEdit)
QV_KIND_SPEC(FileRead)
QV_KIND_SPEC(UserInput)
QV_KIND_SPEC(Plan)
QV_KIND_SPEC(TurnComplete)
QV_KIND_SPEC(AgentMessage)
QV_KIND_SPEC(LlmRequest)
QV_KIND_SPEC(AgentQuestion)
QV_KIND_SPEC(SessionAccount)
QV_KIND_SPEC(PriorityChanged)
QV_KIND_SPEC(SubAgent)
QV_KIND_SPEC(Delegation)
QV_KIND_SPEC(Orchestration)
QV_KIND_SPEC(RawAcpMessage)
QV_KIND_SPEC(CommandStart)
QV_KIND_SPEC(CommandChunk)
QV_KIND_SPEC(CommandEnd)
QV_KIND_SPEC(WorkspacePrepared)
QV_KIND_SPEC(FileWrite)
QV_KIND_SPEC(ContextFiles)
#undef QV_KIND_SPEC
constexpr RecordSpec<SandboxCommandStarted> kSandboxCommandStarted{
    "struct variant SessionEvent::SandboxCommandStarted", kSandboxStartedFields};
constexpr RecordSpec<SandboxCommandCompleted> kSandboxCommandCompleted{
    "struct variant SessionEvent::SandboxCommandCompleted", kSandboxCompletedFields};

template <class Kind, const auto& Spec>
constexpr detail::KindReader<SessionEvent> kRead = detail::read_kind<SessionEvent, Kind, Spec>;

// In index order, matching kTags and SessionEvent::Data.
constexpr std::array<detail::KindReader<SessionEvent>, kSessionEventKinds> kKinds = {
    kRead<Status, kStatus>,
    kRead<Log, kLog>,
    kRead<Thought, kThought>,
    kRead<ToolUse, kToolUse>,
    kRead<ToolResult, kToolResult>,
    kRead<FileEdit, kFileEdit>,
    kRead<FileRead, kFileRead>,
    kRead<UserInput, kUserInput>,
    kRead<Plan, kPlan>,
    kRead<TurnComplete, kTurnComplete>,
    kRead<SandboxCommandStarted, kSandboxCommandStarted>,
    kRead<SandboxCommandCompleted, kSandboxCommandCompleted>,
    kRead<SubAgent, kSubAgent>,
    kRead<Delegation, kDelegation>,
    kRead<Orchestration, kOrchestration>,
    kRead<RawAcpMessage, kRawAcpMessage>,
    kRead<CommandStart, kCommandStart>,
    kRead<CommandChunk, kCommandChunk>,
    kRead<CommandEnd, kCommandEnd>,
    kRead<WorkspacePrepared, kWorkspacePrepared>,
    kRead<FileWrite, kFileWrite>,
    kRead<ContextFiles, kContextFiles>,
    kRead<AgentMessage, kAgentMessage>,
    kRead<LlmRequest, kLlmRequest>,
    kRead<AgentQuestion, kAgentQuestion>,
    kRead<SessionAccount, kSessionAccount>,
    kRead<PriorityChanged, kPriorityChanged>,
};

}  // namespace

std::string_view SessionEvent::tag() const {
  return kTags[data.index()];
}
std::string_view SessionEvent::kind_name() const {
  return kKindNames[data.index()];
}
const Timestamp& SessionEvent::ts() const {
  return std::visit([](const auto& kind) -> const Timestamp& { return kind.ts; }, data);
}

std::span<const std::string_view> session_event_tags() {
  return kTags;
}

std::expected<SessionEvent, qv_json::Error> read_session_event(std::string_view json_text) {
  auto document = qv_json::parse(json_text);
  if (!document)
    return std::unexpected(std::move(document).error());
  SessionEvent event;
  if (auto read = detail::read_tagged(qv_json::Reader::from_text(json_text), *document, kUnion,
                                      kKinds, event);
      !read) {
    return std::unexpected(std::move(read).error().located_in(json_text));
  }
  return event;
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   SessionEvent& out) {
  SessionEvent event;
  QV_TRY(detail::read_tagged(reader, value, kUnion, kKinds, event));
  out = std::move(event);
  return {};
}

}  // namespace qv_domain_types::session_event
