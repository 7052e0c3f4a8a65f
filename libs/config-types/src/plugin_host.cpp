/*
 * Keeps the plugin-host limits in one table and derives the lookups and the schema from it. A Knob
 * is an index into that table, so spec() is a plain array access, and both description() and the
 * schema code read rows through it. The record schema walks the knobs in table order, so a changed
 * key, bound, default or text needs editing in its row alone.
 */
#include "qv_config_types/plugin_host.hpp"

#include <array>

#include "qv_json_schema/generator.hpp"
#include "qv_json_schema/type_schema.hpp"

namespace qv_config_types::plugin_host {

namespace {

// A row holds the key, default, minimum, maximum and text: `restart-initial-delay-ms` defaults to
// 250 and may lie between 10 and 60'000. Rows must stand in the order of the enumerators; two
// swapped rows still compile, but give each knob the limits of the other.
constexpr std::array<KnobSpec, kKnobCount> kKnobs = {{
    {"restart-initial-delay-ms", 250, 10, 60'000,
     "First restart delay after a crash; doubles per consecutive restart."},
    {"restart-max-delay-ms", 30'000, 10, 3'600'000,
     R"(Cap on the exponential restart delay; also the open-circuit cool-down
        before a half-open probe child is started.)"},
    {"restart-jitter-percent", 20, 0, 100,
     "Downward jitter applied to every delay, as a percentage of it."},
    {"crash-window-ms", 60'000, 100, 86'400'000,
     R"(Sliding window in which crashes are counted toward `max-crashes`.)"},
    {"max-crashes", 5, 1, 1'000,
     R"(Crashes within `crash-window-ms` that open the circuit and emit the
        persistent crash-loop transition.)"},
    {"restart-budget", 20, 0, 10'000,
     R"(Restarts allowed in one crash episode; exhaustion halts the child until
        an explicit reset.)"},
    {"stable-recovery-ms", 60'000, 10, 86'400'000,
     R"(Continuous ready time that ends a crash episode and clears a persistent
        condition.)"},
    {"handshake-timeout-ms", 10'000, 10, 300'000,
     "Bound on the time from spawn to an accepted handshake."},
    {"request-deadline-ms", 30'000, 1, 3'600'000,
     "Default and maximum per-request deadline, queueing included."},
    {"shutdown-grace-ms", 2'000, 0, 60'000,
     R"(Graceful shutdown window before the child's process tree is
        force-killed.)"},
    {"deadline-misses-before-kill", 3, 1, 1'000,
     R"(Consecutive deadline misses after which the child is treated as hung,
        killed and counted as a crash.)"},
    {"abandon-grace-ms", 5'000, 10, 300'000,
     R"(How long a written request that its owner abandoned (deadline, owner
        cancellation or a dropped request) may stay unanswered after the cancel
        notification; the request keeps its in-flight slot meanwhile, so the
        child's declared concurrency is never exceeded, and a child still
        holding it when the grace ends is killed as unresponsive.)"},
    {"stderr-max-bytes", 65'536, 0, 16'777'216,
     R"(Bytes of standard-error tail retained per child; older bytes are counted
        and discarded, and standard error is always drained so that a child
        never blocks on it.)"},
    {"max-line-bytes", 1'048'576, 1'024, 67'108'864,
     "Longest newline-delimited JSON line in either direction."},
    {"max-json-depth", 64, 2, 128, "Deepest JSON array/object nesting of an inbound message."},
    {"queue-capacity", 64, 1, 65'536,
     "Requests admitted per child, queued plus in flight; more fail fast."},
    {"max-in-flight", 8, 1, 4'096,
     R"(Requests written to the child but not yet answered; the handshake may
        negotiate it lower, never higher.)"},
    {"inbound-queue-capacity", 1'024, 1, 65'536,
     R"(Child-originated notifications and requests buffered for the owner; an
        owner that subscribed but stops draining trips only that child.)"},
    {"memory-max-bytes", 1'073'741'824, 16'777'216, 68'719'476'736,
     R"(Memory ceiling for the child: on Windows the job's committed memory for
        the whole process tree, on Linux the per-process data-segment limit
        (`RLIMIT_DATA`), on macOS not enforced by the kernel.)"},
}};

// Casts each index from 0 to kKnobCount - 1, which lists the enumerators correctly only while they
// are numbered from 0 without gaps.
constexpr std::array<Knob, kKnobCount> kAllKnobs = [] {
  std::array<Knob, kKnobCount> knobs{};
  for (std::size_t i = 0; i < knobs.size(); ++i)
    knobs[i] = static_cast<Knob>(i);
  return knobs;
}();

// Stops the build when an enumerator is inserted before MemoryMaxBytes without raising kKnobCount.
// When one is appended after it and the count raised, the new last enumerator must be named here.
// The order of the rows is not checked.
static_assert(static_cast<std::size_t>(Knob::MemoryMaxBytes) == kKnobCount - 1);

constexpr std::string_view kRecordText = R"(Trusted plugin-host policy: the restart,
    crash-window, circuit, deadline, I/O and resource limits for every plugin child an owner
    supervises.

    Settable only from trusted scopes (system, user, database, environment, `--config`, flags);
    a repository's `.agents/config.toml` or `.agents/config.user.toml` may not set it.

    Every key is optional and takes its default.)";

// Turns one row into the schema of its key, with both bounds inclusive.
qv_json::Value knob_schema(Knob knob) {
  const KnobSpec& row = spec(knob);
  qv_json::Value schema = qv_json::Value::object();
  // The bounds are written as doubles without loss: the largest in the table, 68'719'476'736, is
  // 2^36, far below the 2^53 up to which a double holds every integer.
  schema.push("type", "integer")
      .push("format", "uint64")
      .push("minimum", static_cast<double>(row.minimum))
      .push("maximum", static_cast<double>(row.maximum));
  schema = qv_json_schema::with_default(std::move(schema), qv_json::Value(row.default_value));
  return qv_json_schema::with_description(std::move(schema), row.documentation);
}

}  // namespace

// The span views a constant of static storage, so callers may keep it.
std::span<const Knob> all_knobs() {
  return kAllKnobs;
}

// The index is not checked, so `knob` must be one of the enumerators; a value cast from an
// arbitrary number would read outside the table.
const KnobSpec& spec(Knob knob) {
  return kKnobs[static_cast<std::size_t>(knob)];
}

// The table text still holds the line breaks and indentation of its raw string, so it goes through
// text_form before it is handed out.
std::string description(Knob knob) {
  return qv_json_schema::text_form(spec(knob).documentation);
}

qv_json::Value PluginHostPolicyConfig::json_schema(qv_json_schema::SchemaGenerator&) {
  qv_json::Value properties = qv_json::Value::object();
  // Properties are pushed in table order, from `restart-initial-delay-ms` to `memory-max-bytes`.
  for (Knob knob : kAllKnobs)
    properties.push(std::string(spec(knob).key), knob_schema(knob));
  qv_json::Value record = qv_json::Value::object();
  // No "required" list is written, so an empty table is valid, while an unknown or misspelled key
  // is refused.
  record.push("type", "object")
      .push("properties", std::move(properties))
      .push("additionalProperties", false);
  return qv_json_schema::with_description(std::move(record), kRecordText);
}

}  // namespace qv_config_types::plugin_host
