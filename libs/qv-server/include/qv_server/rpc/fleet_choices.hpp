#pragma once
// The places a task may run, as labels: "default" (this workstation), then
// every fleet server the daemon knows, each followed by its executors as
// "<server>/<executor>".

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_core/fleet_targets.hpp"

namespace qv_server::rpc::client {

using qv_server::fleet_tasks::FleetTargetServer;

// The label of this workstation, always the first.
inline constexpr std::string_view kWorkstationLabel = "default";

// Reads the result of a GetFleetTargets reply: {"Ok": [servers]} gives the
// servers; {"Err": text} gives the daemon's text unchanged as the error; any
// other text "decode GetFleetTargets result: <the reader's description>".
[[nodiscard]] std::expected<std::vector<FleetTargetServer>, qv_base::ErrorChain>
decode_fleet_targets(std::string_view result_json);

// "default", then per server its name and one "<name>/<executor>" per
// executor, in the order given; nothing is filtered or merged.
[[nodiscard]] std::vector<std::string> fleet_choices_of(std::span<const FleetTargetServer> servers);

}  // namespace qv_server::rpc::client
