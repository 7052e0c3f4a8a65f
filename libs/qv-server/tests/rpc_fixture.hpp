#pragma once
// The fixture of the RpcTaskManager tests: a fake unified daemon in its own
// process, following a script, and a manager connected to it through
// connect_trusted on a single-threaded io_context.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fake_daemon_process.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_json/value.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_server::rpc::client::testing {

using qv_json::Value;

// {"fields": {name: value, ...}}, and the other keys of a rule given.
Value rule(std::initializer_list<std::pair<std::string, Value>> keys);
Value fields(std::initializer_list<std::pair<std::string, Value>> named);
// The bytes of `text` as a script's array of byte values, for texts that
// are not UTF-8.
Value byte_values(std::string_view text);
// A reply whose result field (`field`) holds `text`: {"fields": {field: text}}.
Value result_rule(Value text, std::string field = "result_json");
// A TaskEvent push of `event_json` under `subscription_id`, for "before"/"after".
Value task_event_frame(std::uint64_t subscription_id, std::string_view event_json);
// {"type":"status","status":<state>,"ts":...}
std::string status_event(std::string_view state);
// {"type":"log",...} with the message.
std::string log_event(std::string_view message);

// An agent choice, and one whose launch binary is not UTF-8 and so cannot
// be written as JSON.
task_manager::AgentChoice claude_choice();
task_manager::AgentChoice unwritable_choice();
// Launch parameters for these agents, or for claude_choice() alone.
task_manager::TaskLaunchParams launch_params(std::vector<task_manager::AgentChoice> models);
task_manager::TaskLaunchParams launch_params();

// The field `name` of a journal line.
const Value& journal_field(const Value& line, std::string_view name);

// The result with its failure as the text a caller shows (with_causes), so
// that a test compares it with that text.
template <class T>
std::expected<T, std::string> shown(std::expected<T, qv_base::ErrorChain> result) {
  if (!result)
    return std::unexpected(result.error().with_causes());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return *std::move(result);
}

// A script: per request variant its rules, and how many replies to hold.
std::string script(std::initializer_list<std::pair<std::string, std::vector<Value>>> rules,
                   std::size_t hold_replies = 0);

class RpcClientTest : public ::testing::Test {
 protected:
  // Starts a fake daemon following `script_text` and connects a manager.
  void connect(std::string_view script_text = {});

  template <class T>
  T run(asio::awaitable<T> operation) {
    return qv_testkit::run_awaitable(io_, std::move(operation));
  }

  // The captured events with this message, in order.
  [[nodiscard]] std::vector<qv_trace::CapturedEvent> events_named(std::string_view message) const;
  [[nodiscard]] std::vector<Value> journal() const { return daemon_->journal(); }
  // The variant names of the requests so far.
  [[nodiscard]] std::vector<std::string> requests() const;

  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber installed_{capture_};
  asio::io_context io_;
  std::optional<fake_daemon::FakeDaemonProcess> daemon_;
  std::shared_ptr<RpcTaskManager> manager_;
};

}  // namespace qv_server::rpc::client::testing
