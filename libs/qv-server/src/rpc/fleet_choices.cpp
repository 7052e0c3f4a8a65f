/*
 * Asks the daemon for its fleet targets and flattens the answer into a list of labels.
 * fleet_target_choices sends the request through send_and_await, gives the reply's JSON to
 * decode_fleet_targets and the decoded servers to fleet_choices_of. A failed exchange, an
 * unexpected reply and undecodable JSON all end the same way: a debug trace and a list holding the
 * workstation label alone.
 */
#include "qv_server/rpc/fleet_choices.hpp"

#include "qv_base/error_chain.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/bytes.hpp"
#include "qv_trace/trace.hpp"

namespace qv_server::rpc::client {

std::expected<std::vector<FleetTargetServer>, qv_base::ErrorChain> decode_fleet_targets(
    std::string_view result_json) {
  auto envelope = qv_server::fleet_tasks::read_fleet_targets_envelope(result_json);
  if (!envelope)
    return std::unexpected(qv_base::ErrorChain::caused_by("decode GetFleetTargets result",
                                                          envelope.error().to_string()));
  return *std::move(envelope);
}

// The workstation label comes first, so the list is never empty. A server "a" with executors "x"
// and "y" adds "a", "a/x" and "a/y", in that order.
std::vector<std::string> fleet_choices_of(std::span<const FleetTargetServer> servers) {
  std::vector<std::string> labels{std::string(kWorkstationLabel)};
  for (const auto& entry : servers) {
    labels.push_back(entry.server.name);
    for (const auto& executor : entry.executors)
      labels.push_back(entry.server.name + "/" + executor);
  }
  return labels;
}

asio::awaitable<std::vector<std::string>> RpcTaskManager::fleet_target_choices() const {
  // This operation keeps its own texts: none of them reaches a caller.
  ControlRequest request{ControlRequest::GetFleetTargets{{.request_id = draw_request_id()}}};
  const auto exchange = co_await send_and_await(std::move(request));
  std::expected<std::vector<FleetTargetServer>, qv_base::ErrorChain> servers;
  if (!exchange) {
    servers = std::unexpected(exchange.error().context("transport error"));
  } else if (const auto* reply = std::get_if<ControlResponse::GetFleetTargets>(&exchange->value)) {
    servers = decode_fleet_targets(qv_ssz::as_text(reply->value.result_json));
  } else {
    // An Error reply from the daemon ends up here too.
    servers =
        std::unexpected(qv_base::ErrorChain("unexpected reply to GetFleetTargets: " +
                                            qv_core::control_plane_wire::debug_string(*exchange)));
  }
  if (!servers) {
    QV_DEBUG(kTraceTarget, "RpcTaskManager: no fleet targets; offering the workstation only",
             {"error", servers.error().with_causes()});
    co_return fleet_choices_of({});
  }
  co_return fleet_choices_of(*servers);
}

}  // namespace qv_server::rpc::client
