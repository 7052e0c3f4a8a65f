/*
 * Builds the scripts that a fake daemon follows and connects the manager under test to it. The
 * small helpers put together JSON values for rules, replies and pushes, and script() writes them
 * out as the one text the daemon is started with. connect() has to come first in a test, because
 * it creates both the daemon and the manager. Afterwards a test can look from two sides: the
 * daemon's journal tells what was sent, and the captured trace events tell what the client
 * reported.
 */
#include "rpc_fixture.hpp"

#include "qv_ipc/connect.hpp"
#include "qv_json/write.hpp"

namespace qv_server::rpc::client::testing {

Value rule(std::initializer_list<std::pair<std::string, Value>> keys) {
  Value out = Value::object();
  for (const auto& [key, value] : keys)
    out.push(key, value);
  return out;
}

Value fields(std::initializer_list<std::pair<std::string, Value>> named) {
  return rule(named);
}

Value byte_values(std::string_view text) {
  Value bytes = Value::array();
  // Goes through unsigned char because plain char may be signed: the byte 0xFF would otherwise
  // become 4294967295 instead of 255.
  for (const char byte : text)
    bytes.push(Value(static_cast<unsigned>(static_cast<unsigned char>(byte))));
  return bytes;
}

// The tests pass JSON written as a string, so the reply holds a string with JSON inside it and not
// a nested object.
Value result_rule(Value text, std::string field) {
  return rule({{"fields", fields({{std::move(field), std::move(text)}})}});
}

Value task_event_frame(std::uint64_t subscription_id, std::string_view event_json) {
  return rule({{"variant", "TaskEvent"},
               {"fields", fields({{"subscription_id", subscription_id},
                                  {"event_json", Value(event_json)}})}});
}

// The state is pasted in without escaping, so it must not contain quotes or backslashes; the same
// holds for log_event below.
std::string status_event(std::string_view state) {
  return R"({"type":"status","status":")" + std::string(state) +
         R"(","ts":"2026-01-02T03:04:05Z"})";
}

std::string log_event(std::string_view message) {
  return R"({"type":"log","level":"info","message":")" + std::string(message) +
         R"(","ts":"2026-01-02T03:04:05Z"})";
}

// With one empty rule for StopTask and three replies held, the text is
// {"hold_replies":3,"rules":{"StopTask":[{}]}}. The rules of a request keep the order in which
// they are listed.
std::string script(std::initializer_list<std::pair<std::string, std::vector<Value>>> rules,
                   std::size_t hold_replies) {
  Value by_request = Value::object();
  for (const auto& [request, list] : rules) {
    Value array = Value::array();
    for (const auto& each : list)
      array.push(each);
    by_request.push(request, std::move(array));
  }
  Value out = Value::object();
  out.push("hold_replies", static_cast<std::uint64_t>(hold_replies));
  out.push("rules", std::move(by_request));
  return qv_json::to_compact(out);
}

task_manager::AgentChoice claude_choice() {
  task_manager::AgentChoice choice;
  choice.agent.software = qv_domain_types::agent::AgentSoftware::Claude;
  choice.model = "sonnet";
  return choice;
}

task_manager::AgentChoice unwritable_choice() {
  auto choice = claude_choice();
  choice.acp_stdio_launch_command = qv_domain_types::agent::AcpLaunchCommand{
      .binary = std::filesystem::path("/opt/agent\xFF"), .args = {}};
  return choice;
}

task_manager::TaskLaunchParams launch_params(std::vector<task_manager::AgentChoice> models) {
  task_manager::TaskLaunchParams params;
  params.starting_point.value =
      task_manager::StartingPoint::RepositoryBranch{.repository = "/src/app", .branch = "main"};
  params.description = "Fix the build";
  params.models = std::move(models);
  params.task_id = "task-1";
  return params;
}

task_manager::TaskLaunchParams launch_params() {
  return launch_params({claude_choice()});
}

// The result refers into `line`, which must outlive it. When the fields or the name are absent it
// refers to a shared default Value, so a test sees a failed comparison instead of a null pointer.
const Value& journal_field(const Value& line, std::string_view name) {
  static const Value missing;
  const Value* fields = line.find("fields");
  const Value* field = fields == nullptr ? nullptr : fields->find(name);
  return field == nullptr ? missing : *field;
}

void RpcClientTest::connect(std::string_view script_text) {
  // The daemon comes first, since the connection needs its socket path. It stays in a member so
  // that it lives on after this call and can be asked for its journal.
  daemon_.emplace(script_text);
  auto stream = run(qv_ipc::connect_trusted(daemon_->socket_path()));
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  manager_ = RpcTaskManager::connect(*std::move(stream));
}

std::vector<qv_trace::CapturedEvent> RpcClientTest::events_named(std::string_view message) const {
  std::vector<qv_trace::CapturedEvent> named;
  for (auto& event : capture_.events()) {
    if (event.message == message)
      named.push_back(std::move(event));
  }
  return named;
}

std::vector<std::string> RpcClientTest::requests() const {
  std::vector<std::string> variants;
  for (const auto& line : journal())
    variants.push_back(line.find("variant")->as_string());
  return variants;
}

}  // namespace qv_server::rpc::client::testing
