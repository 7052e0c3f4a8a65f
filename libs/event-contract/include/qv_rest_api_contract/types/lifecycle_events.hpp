#pragma once
// Session lifecycle and account records of the SSZ session event: status,
// end, start, resumption, errors, log lines, account switches, priority
// changes, leadership migration and awaited input.
//
// Every record is an SSZ container (see qv_ssz/codec.hpp): encode with
// qv_ssz::encode_to / qv_ssz::encode, decode with qv_ssz::decode<Record>.
// `ts` is the event time; fields named `text_a`, `opt_text_a`, `number_a` and
// the like carry what the producing components put there. Enumerations are
// one byte below their count; their values are named by the producers.

#include <cstddef>
#include <cstdint>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"

namespace qv_rest_api_contract::types {

// The session's task state.
enum class TaskState : std::uint8_t {};
constexpr std::size_t ssz_enum_count(TaskState) {
  return 13;
}

// How a session ended.
enum class SessionOutcome : std::uint8_t {};
constexpr std::size_t ssz_enum_count(SessionOutcome) {
  return 3;
}

// The kind of a resumption.
enum class ResumeKind : std::uint8_t {};
constexpr std::size_t ssz_enum_count(ResumeKind) {
  return 4;
}

// The severity of a log line.
enum class LogLevel : std::uint8_t {};
constexpr std::size_t ssz_enum_count(LogLevel) {
  return 4;
}

// A session's scheduling priority.
enum class SessionPriority : std::uint8_t {};
constexpr std::size_t ssz_enum_count(SessionPriority) {
  return 4;
}

// The kind of input a session is waiting for.
enum class AwaitedInputKind : std::uint8_t {};
constexpr std::size_t ssz_enum_count(AwaitedInputKind) {
  return 3;
}

// Fixed-size: exactly 9 bytes.
struct SessionStatusEvent {
  TaskState status{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionStatusEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("status", &SessionStatusEvent::status),
                 qv_ssz::field("ts", &SessionStatusEvent::ts)};
  friend bool operator==(const SessionStatusEvent&, const SessionStatusEvent&) = default;
};

// Fixed-size: exactly 9 bytes.
struct SessionEndedEvent {
  SessionOutcome outcome{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionEndedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("outcome", &SessionEndedEvent::outcome),
                 qv_ssz::field("ts", &SessionEndedEvent::ts)};
  friend bool operator==(const SessionEndedEvent&, const SessionEndedEvent&) = default;
};

// Fixed part 20 bytes.
struct SessionStartedEvent {
  OptionalBytes account{};   // account the session starts under
  OptionalBytes provider{};  // provider of that account
  OptionalBytes policy{};    // the session's model-access policy summary, as text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionStartedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("account", &SessionStartedEvent::account),
                 qv_ssz::field("provider", &SessionStartedEvent::provider),
                 qv_ssz::field("policy", &SessionStartedEvent::policy),
                 qv_ssz::field("ts", &SessionStartedEvent::ts)};
  friend bool operator==(const SessionStartedEvent&, const SessionStartedEvent&) = default;
};

// Fixed part 17 bytes.
struct SessionResumedEvent {
  ResumeKind kind{};
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionResumedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionResumedEvent::kind),
                 qv_ssz::field("opt_text_a", &SessionResumedEvent::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionResumedEvent::opt_text_b),
                 qv_ssz::field("ts", &SessionResumedEvent::ts)};
  friend bool operator==(const SessionResumedEvent&, const SessionResumedEvent&) = default;
};

// Fixed part 12 bytes. Carried by two variants of the session event.
struct SessionErrorEvent {
  Bytes message{};  // the error text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionErrorEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("message", &SessionErrorEvent::message),
                 qv_ssz::field("ts", &SessionErrorEvent::ts)};
  friend bool operator==(const SessionErrorEvent&, const SessionErrorEvent&) = default;
};

// Fixed part 17 bytes.
struct SessionLogEvent {
  LogLevel level{};
  Bytes message{};                    // the log line
  OptionalBytes tool_execution_id{};  // the tool execution the line belongs to
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionLogEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("level", &SessionLogEvent::level),
                 qv_ssz::field("message", &SessionLogEvent::message),
                 qv_ssz::field("tool_execution_id", &SessionLogEvent::tool_execution_id),
                 qv_ssz::field("ts", &SessionLogEvent::ts)};
  friend bool operator==(const SessionLogEvent&, const SessionLogEvent&) = default;
};

// Fixed part 24 bytes.
struct SessionAccountSwitchedEvent {
  OptionalBytes from_account{};  // absent when there was none
  Bytes to_account{};
  OptionalBytes provider{};
  Bytes reason{};  // why the account changed
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionAccountSwitchedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("from_account", &SessionAccountSwitchedEvent::from_account),
                 qv_ssz::field("to_account", &SessionAccountSwitchedEvent::to_account),
                 qv_ssz::field("provider", &SessionAccountSwitchedEvent::provider),
                 qv_ssz::field("reason", &SessionAccountSwitchedEvent::reason),
                 qv_ssz::field("ts", &SessionAccountSwitchedEvent::ts)};
  friend bool operator==(const SessionAccountSwitchedEvent&,
                         const SessionAccountSwitchedEvent&) = default;
};

// Fixed part 14 bytes.
struct SessionPriorityChangedEvent {
  SessionPriority from{};
  SessionPriority to{};
  Bytes by{};  // who changed it
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionPriorityChangedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("from", &SessionPriorityChangedEvent::from),
                 qv_ssz::field("to", &SessionPriorityChangedEvent::to),
                 qv_ssz::field("by", &SessionPriorityChangedEvent::by),
                 qv_ssz::field("ts", &SessionPriorityChangedEvent::ts)};
  friend bool operator==(const SessionPriorityChangedEvent&,
                         const SessionPriorityChangedEvent&) = default;
};

// Fixed part 32 bytes.
struct SessionLeadershipMigratedEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  std::uint64_t number_a = 0;
  OptionalBytes opt_text_a{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionLeadershipMigratedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionLeadershipMigratedEvent::text_a),
                 qv_ssz::field("text_b", &SessionLeadershipMigratedEvent::text_b),
                 qv_ssz::field("text_c", &SessionLeadershipMigratedEvent::text_c),
                 qv_ssz::field("number_a", &SessionLeadershipMigratedEvent::number_a),
                 qv_ssz::field("opt_text_a", &SessionLeadershipMigratedEvent::opt_text_a),
                 qv_ssz::field("ts", &SessionLeadershipMigratedEvent::ts)};
  friend bool operator==(const SessionLeadershipMigratedEvent&,
                         const SessionLeadershipMigratedEvent&) = default;
};

// Fixed part 13 bytes; unlike the other records `ts` stands second and the
// enumeration last.
struct SessionAwaitingInputKindEvent {
  Bytes text_a{};
  std::uint64_t ts = 0;
  AwaitedInputKind kind{};

  static constexpr std::string_view debug_name = "SessionAwaitingInputKindEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionAwaitingInputKindEvent::text_a),
                 qv_ssz::field("ts", &SessionAwaitingInputKindEvent::ts),
                 qv_ssz::field("kind", &SessionAwaitingInputKindEvent::kind)};
  friend bool operator==(const SessionAwaitingInputKindEvent&,
                         const SessionAwaitingInputKindEvent&) = default;
};

}  // namespace qv_rest_api_contract::types
