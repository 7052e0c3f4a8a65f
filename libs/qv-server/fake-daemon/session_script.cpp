/*
 * Builds the JSON text of a script that parse_script accepts, with one PrepareSession rule per
 * session. Each rule's only field, `result_json`, is itself a string of compact JSON, so the
 * session is serialized once on its own and again as part of the script.
 */
#include "session_script.hpp"

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"

namespace qv_server::fake_daemon {

namespace {

// A path as the wire's Unix text: its bytes, whatever their encoding.
qv_json::Value unix_text(const std::filesystem::path& path) {
  // JSON strings are Unicode text and a path need not be, so it travels as numbers: "/a" becomes
  // {"Unix":[47,97]}. The loop variable is unsigned because a negative char would turn into a huge
  // 64-bit number.
  qv_json::Value bytes = qv_json::Value::array();
  for (const unsigned char byte : path.native())
    bytes.push(static_cast<std::uint64_t>(byte));
  qv_json::Value text = qv_json::Value::object();
  text.push("Unix", std::move(bytes));
  return text;
}

}  // namespace

std::string prepared_session_reply(const ScriptedSession& session) {
  qv_json::Value argv = qv_json::Value::array();
  for (const std::filesystem::path& word : session.agent_argv)
    argv.push(unix_text(word));
  qv_json::Value env = qv_json::Value::array();
  for (const auto& [name, value] : session.env) {
    // Variables are two-element arrays, not object members, which keeps their order and any
    // repeated name.
    qv_json::Value pair = qv_json::Value::array();
    pair.push(name);
    pair.push(value);
    env.push(std::move(pair));
  }
  qv_json::Value prepared = qv_json::Value::object();
  prepared.push("session_id", session.session_id);
  prepared.push("recorder_socket_path", "/tmp/fake-recorder.sock");
  prepared.push("agent_argv", std::move(argv));
  prepared.push("env", std::move(env));
  prepared.push("working_dir", session.working_dir.string());
  prepared.push("workspace_path", nullptr);
  qv_json::Value ok = qv_json::Value::object();
  ok.push("Ok", std::move(prepared));
  return qv_json::to_compact(ok);
}

std::string prepare_session_script(std::span<const ScriptedSession> sessions) {
  // Array order is the order of use, since next_rule takes rules from the front.
  qv_json::Value rules = qv_json::Value::array();
  for (const ScriptedSession& session : sessions) {
    qv_json::Value fields = qv_json::Value::object();
    fields.push("result_json", prepared_session_reply(session));
    qv_json::Value rule = qv_json::Value::object();
    rule.push("fields", std::move(fields));
    rules.push(std::move(rule));
  }
  qv_json::Value by_variant = qv_json::Value::object();
  by_variant.push("PrepareSession", std::move(rules));
  qv_json::Value script = qv_json::Value::object();
  script.push("rules", std::move(by_variant));
  return qv_json::to_compact(script);
}

}  // namespace qv_server::fake_daemon
