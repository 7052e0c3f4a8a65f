/*
 * Turns the JSON text of one activity event into the snapshot the tray takes. The text is first
 * decoded into wire records shaped like the JSON, then moved into the tray's own type, with
 * defaults for what was left out. Tables tie each member to its JSON key, and the codecs built on
 * them let one record contain another. The executor's codec must stay ahead of the outer record's
 * table, because a specialisation has to be declared before its first use.
 */
#include "qv_background/activity_feed/wire_activity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/read.hpp"

namespace qv_background::activity_feed {
namespace {

struct WireExecutor {
  std::string device_name;
  std::uint32_t active_agents = 0;
  double tokens_per_sec = 0.0;
  bool online = false;
};

// Members in an optional can be empty after decoding; snapshot_of decides what the tray then gets.
// Keeping these records apart from the tray's types lets either side change without the other.
struct WireActivity {
  std::uint32_t active_agents = 0;
  double tokens_per_sec = 0.0;
  double target_tokens_per_sec = 0.0;
  std::optional<std::uint64_t> idle_since_ms;
  std::optional<std::vector<double>> rate_history;
  std::optional<std::string> scope;
  std::optional<bool> degraded;
  std::optional<std::vector<WireExecutor>> executors;
};

// The strings are the wire format and must match what the daemon sends; the members can be renamed
// freely.
constexpr qv_json::FieldSpec<WireExecutor> kWireExecutorFields[] = {
    qv_json::field<&WireExecutor::device_name>("deviceName"),
    qv_json::field<&WireExecutor::active_agents>("activeAgents"),
    qv_json::field<&WireExecutor::tokens_per_sec>("tokensPerSec"),
    qv_json::field<&WireExecutor::online>("online"),
};
constexpr qv_json::RecordSpec<WireExecutor> kWireExecutor{"struct WireExecutor",
                                                          kWireExecutorFields};

}  // namespace
}  // namespace qv_background::activity_feed

// A specialisation must be declared in a namespace that encloses its template, so the feed's own
// namespace is closed here and reopened below.
template <>
struct qv_json::Codec<qv_background::activity_feed::WireExecutor>
    : qv_json::RecordCodec<qv_background::activity_feed::kWireExecutor> {};

namespace qv_background::activity_feed {
namespace {

constexpr qv_json::FieldSpec<WireActivity> kWireActivityFields[] = {
    qv_json::field<&WireActivity::active_agents>("activeAgents"),
    qv_json::field<&WireActivity::tokens_per_sec>("tokensPerSec"),
    qv_json::field<&WireActivity::target_tokens_per_sec>("targetTokensPerSec"),
    qv_json::field<&WireActivity::idle_since_ms>("idleSinceMs"),
    qv_json::field<&WireActivity::rate_history>("rateHistory"),
    qv_json::field<&WireActivity::scope>("scope"),
    qv_json::field<&WireActivity::degraded>("degraded"),
    qv_json::field<&WireActivity::executors>("executors"),
};
constexpr qv_json::RecordSpec<WireActivity> kWireActivity{"struct WireActivity",
                                                          kWireActivityFields};

// Takes the record by value so that its strings and vectors can be moved out. An absent history or
// executor list becomes an empty one, while an absent idle time stays absent.
tray::ActivitySnapshot snapshot_of(WireActivity wire) {
  tray::ActivitySnapshot snapshot;
  snapshot.idle_since_ms = wire.idle_since_ms;
  snapshot.rate_history = std::move(wire.rate_history).value_or(std::vector<double>{});
  // The loop keeps the temporary vector from value_or alive until it ends, so moving names out of
  // its elements is sound.
  for (WireExecutor& executor : wire.executors.value_or(std::vector<WireExecutor>{})) {
    snapshot.executors.push_back({.device_name = std::move(executor.device_name),
                                  .tokens_per_sec = executor.tokens_per_sec,
                                  .active_agents = executor.active_agents,
                                  .online = executor.online});
  }
  snapshot.tokens_per_sec = wire.tokens_per_sec;
  snapshot.target_tokens_per_sec = wire.target_tokens_per_sec;
  snapshot.active_agents = wire.active_agents;
  // An absent scope compares unequal, so only the exact text "fleet" sets the flag.
  snapshot.fleet = wire.scope == "fleet";
  snapshot.degraded = wire.degraded.value_or(false);
  return snapshot;
}

}  // namespace
}  // namespace qv_background::activity_feed

template <>
struct qv_json::Codec<qv_background::activity_feed::WireActivity>
    : qv_json::RecordCodec<qv_background::activity_feed::kWireActivity> {};

namespace qv_background::activity_feed {

// Text that does not decode gives the reader's error and no partial snapshot; the activity feed
// then skips that event.
std::expected<tray::ActivitySnapshot, qv_json::Error> read_wire_activity(std::string_view json) {
  auto wire = qv_json::read_text<WireActivity>(json);
  if (!wire)
    return std::unexpected(std::move(wire).error());
  return snapshot_of(*std::move(wire));
}

}  // namespace qv_background::activity_feed
