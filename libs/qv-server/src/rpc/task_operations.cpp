// The task operations of RpcTaskManager: launching, listing, saving,
// stopping, prompting and clearing tasks.

#include <utility>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_base/try.hpp"
#include "qv_core/task_manager_records.hpp"
#include "qv_domain_types/task_records.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/bytes.hpp"
#include "reply_rule.hpp"

namespace qv_server::rpc::client {
namespace {

using task_manager::Outcome;

// Texts of stop_task and send_prompt, which the daemon may not implement.
constexpr ReplyRuleTexts kMayBeUnimplemented{.kind_1_is_unimplemented = true};

// The result of a reply carrying "Success" or {"Failure": {"error": text}}.
template <class ExpectedReply, class Read>
Outcome success_or_failure_result(const Exchange& exchange, Read&& read, std::string_view malformed,
                                  const ReplyRuleTexts& texts = {}) {
  // A reply that does not pass the rule ends here with the rule's own error, so the JSON below is
  // read only from a reply of type ExpectedReply.
  const auto reply = apply_reply_rule<ExpectedReply>(exchange, texts);
  if (!reply)
    return std::unexpected(reply.error());
  // `read` parses the raw result bytes viewed as text. Each operation passes the reader that
  // belongs to its reply, and every such reader must yield a value that can hold
  // SuccessOrFailure::Failure.
  const auto result = read(qv_ssz::as_text((*reply)->result_json));
  // The reader's own error is dropped here. The caller gets only the fixed `malformed` text, which
  // names the type that could not be read.
  if (!result)
    return std::unexpected(qv_base::ErrorChain(std::string(malformed)));
  // A well-formed reply can still report that the operation failed. Its text becomes the error
  // unchanged, and any other alternative counts as success.
  if (const auto* failure = std::get_if<task_manager::SuccessOrFailure::Failure>(&result->value))
    return std::unexpected(qv_base::ErrorChain(failure->error));
  return Outcome{};
}

// The agent choices as one compact JSON array, or the writer's failure.
std::expected<std::string, std::string> models_json(
    const std::vector<task_manager::AgentChoice>& models) {
  // The opening bracket is already in the string, so a size above 1 means an element has been
  // written and a comma is due. No models give `[]`, one gives `[a]`, two give `[a,b]`.
  std::string json = "[";
  for (const auto& model : models) {
    if (json.size() > 1)
      json += ',';
    // One choice that cannot be written abandons the whole array, so a partial list is never
    // returned.
    auto written = qv_domain_types::agent::write_agent_choice(model);
    if (!written)
      return std::unexpected(written.error().text());
    json += *written;
  }
  json += ']';
  return json;
}

}  // namespace

// Encodes the parameters, sends them and unwraps the reply in layers: the reply rule first, then
// the JSON, then the success or failure inside it. Each layer has its own error, and only the last
// gives the launched sessions. It does not use success_or_failure_result because a successful
// launch carries a value that must be returned.
asio::awaitable<task_manager::OperationResult<task_manager::LaunchedSessions>>
RpcTaskManager::launch_task(task_manager::TaskLaunchParams params) const {
  const auto request_id = draw_request_id();
  auto params_json = task_manager::to_json(params);
  // Parameters that do not encode end the call before anything is sent.
  if (!params_json)
    co_return std::unexpected(
        std::move(params_json).error().context("RpcTaskManager: encode TaskLaunchParams"));
  ControlRequest request{ControlRequest::LaunchTask{
      {.request_id = request_id, .params_json = *std::move(params_json)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  const auto reply = apply_reply_rule<ControlResponse::LaunchTask>(
      exchange,
      {.unexpected_reply = "RpcTaskManager: unexpected response variant for launch_task: "});
  if (!reply)
    co_return std::unexpected(reply.error());
  auto result = task_manager::read_task_launch_result(qv_ssz::as_text((*reply)->result_json));
  if (!result)
    co_return std::unexpected(
        qv_base::ErrorChain("RpcTaskManager: malformed TaskLaunchResult JSON"));
  // `result` is not const, so the text can be moved out of the variant.
  if (auto* failure = std::get_if<task_manager::TaskLaunchResult::Failure>(&result->value))
    co_return std::unexpected(qv_base::ErrorChain(std::move(failure->error)));
  // std::get would throw if the variant held Failure, which the branch above has ruled out.
  co_return std::get<task_manager::TaskLaunchResult::Success>(std::move(result->value));
}

// There is no error channel in the return type. A failed exchange, a reply of another variant and
// a daemon without tasks all look alike to the caller: empty lists.
asio::awaitable<task_manager::InitialTasks> RpcTaskManager::get_initial_tasks() const {
  ControlRequest request{ControlRequest::GetInitialTasks{{.request_id = draw_request_id()}}};
  const auto exchange = co_await send_and_await(std::move(request));
  task_manager::InitialTasks tasks;
  // A failed exchange and an unexpected variant both become a null pointer, so one test below
  // covers them.
  const auto* reply_variant =
      exchange ? std::get_if<ControlResponse::GetInitialTasks>(&exchange->value) : nullptr;
  if (reply_variant == nullptr)
    co_return tasks;
  // This refers into `exchange`, which stays alive in the coroutine frame until the return.
  const auto& reply = reply_variant->value;
  // Each list stands on its own: one that does not read stays empty.
  if (auto drafts = qv_domain_types::task::read_task_infos(qv_ssz::as_text(reply.drafts_json)))
    tasks.drafts = *std::move(drafts);
  if (auto executions =
          qv_domain_types::task::read_task_executions(qv_ssz::as_text(reply.executions_json)))
    tasks.executions = *std::move(executions);
  co_return tasks;
}

// The arguments are taken by value because an asio::awaitable starts suspended: the coroutine
// frame has to own them until the body runs. The first four strings go into the request in the
// order given.
asio::awaitable<Outcome> RpcTaskManager::save_draft_task(
    std::string first, std::string second, std::string third, std::string fourth,
    std::vector<task_manager::AgentChoice> models) const {
  const auto request_id = draw_request_id();
  auto models_text = models_json(models);
  // The models are encoded before the request is built, so a bad choice is reported without
  // contacting the daemon.
  if (!models_text)
    co_return std::unexpected(qv_base::as_error_chain(std::move(models_text).error())
                                  .context("RpcTaskManager: encode models"));
  ControlRequest request{ControlRequest::SaveDraftTask{{
      .request_id = request_id,
      .first = std::move(first),
      .second = std::move(second),
      .third = std::move(third),
      .fourth = std::move(fourth),
      .models_json = *std::move(models_text),
  }}};
  const auto exchange = co_await send_and_await(std::move(request));
  co_return success_or_failure_result<ControlResponse::SaveDraftTask>(
      exchange, task_manager::read_save_draft_result,
      "RpcTaskManager: malformed SaveDraftResult JSON");
}

// Passes kMayBeUnimplemented to the reply rule, so an error reply of kind 1 is taken to mean that
// the daemon lacks this operation.
asio::awaitable<Outcome> RpcTaskManager::stop_task(std::string task_id) const {
  ControlRequest request{
      ControlRequest::StopTask{{.request_id = draw_request_id(), .task_id = std::move(task_id)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  co_return success_or_failure_result<ControlResponse::StopTask>(
      exchange, task_manager::read_task_stop_result,
      "RpcTaskManager: malformed TaskStopResult JSON", kMayBeUnimplemented);
}

asio::awaitable<Outcome> RpcTaskManager::send_prompt(std::string task_id,
                                                     std::string prompt) const {
  ControlRequest request{ControlRequest::SendPrompt{{
      .request_id = draw_request_id(),
      .task_id = std::move(task_id),
      .prompt = std::move(prompt),
  }}};
  const auto exchange = co_await send_and_await(std::move(request));
  // This reply is read as a unit envelope and not as SuccessOrFailure, hence envelope_result. The
  // unimplemented case is handled as in stop_task.
  co_return envelope_result<ControlResponse::SendPrompt>(exchange, task_manager::read_unit_envelope,
                                                         "RpcTaskManager: decode SendPrompt result",
                                                         kMayBeUnimplemented);
}

asio::awaitable<Outcome> RpcTaskManager::clear_task(std::string task_id) const {
  ControlRequest request{
      ControlRequest::ClearTask{{.request_id = draw_request_id(), .task_id = std::move(task_id)}}};
  const auto exchange = co_await send_and_await(std::move(request));
  // The reply has the same shape as that of stop_task, so it shares the reader and the malformed
  // text. It keeps the default reply texts, without the unimplemented case.
  co_return success_or_failure_result<ControlResponse::ClearTask>(
      exchange, task_manager::read_task_stop_result,
      "RpcTaskManager: malformed TaskStopResult JSON");
}

}  // namespace qv_server::rpc::client
