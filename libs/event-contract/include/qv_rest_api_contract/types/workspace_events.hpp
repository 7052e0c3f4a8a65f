/*
 * Describes seven session event records as plain aggregates, together with the tables through
 * which shared code encodes, decodes and prints them. Each record pairs its members with an
 * ssz_fields tuple of names and member pointers, so no type needs encoding code of its own. The
 * tuple order is the wire order: numbers and one-byte enumerations sit in the fixed part, while
 * texts, optionals and lists leave a 4-byte offset there and put their bytes behind it. Members
 * and tuple must change together, because a member left out of the tuple would still be compared
 * but not encoded. The ssz_enum_count overloads supply the value range of enumerations that name
 * no values.
 */
#pragma once
// Workspace, delegation, orchestration, participant, fleet and git patch-id
// records of the SSZ session event. SSZ containers like every session-event
// record (see lifecycle_events.hpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"
#include "qv_rest_api_contract/types/participant_kind.hpp"

namespace qv_rest_api_contract::types {

// The kind of a workspace event.
enum class WorkspaceEventKind : std::uint8_t {};
// The argument only picks the overload by its type; its value is not read. A count of 3 stands for
// the values 0, 1 and 2. The C++ type can hold any value from 0 to 255, so the bound has to come
// from here.
constexpr std::size_t ssz_enum_count(WorkspaceEventKind) {
  return 3;
}

// `code_a` and `code_b` of SessionParticipantEvent.
enum class ParticipantCodeA : std::uint8_t {};
// Two values, 0 and 1.
constexpr std::size_t ssz_enum_count(ParticipantCodeA) {
  return 2;
}
// A type of its own, so that the two adjacent one-byte codes cannot be swapped by mistake in C++
// and each keeps its own count.
enum class ParticipantCodeB : std::uint8_t {};
// Four values, 0 to 3.
constexpr std::size_t ssz_enum_count(ParticipantCodeB) {
  return 4;
}

// Fixed part 25 bytes.
struct SessionWorkspaceEvent {
  WorkspaceEventKind kind{};
  // Absent and present but empty are different states: absent is written as the single byte 0, an
  // empty text as the single byte 1.
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  OptionalBytes opt_text_c{};
  OptionalBytes opt_text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionWorkspaceEvent";
  // The fixed part adds up as 1 byte for kind, 4 offsets of 4 bytes and 8 bytes for ts, which is
  // 25, so the first offset is 25. With all four texts absent, one byte each, the record takes 29
  // bytes.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionWorkspaceEvent::kind),
                 qv_ssz::field("opt_text_a", &SessionWorkspaceEvent::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionWorkspaceEvent::opt_text_b),
                 qv_ssz::field("opt_text_c", &SessionWorkspaceEvent::opt_text_c),
                 qv_ssz::field("opt_text_d", &SessionWorkspaceEvent::opt_text_d),
                 qv_ssz::field("ts", &SessionWorkspaceEvent::ts)};
  friend bool operator==(const SessionWorkspaceEvent&, const SessionWorkspaceEvent&) = default;
};

// Fixed part 28 bytes.
struct SessionDelegationEvent {
  // Unlike the one-byte kind of SessionWorkspaceEvent this is variable-size text, so the fixed
  // part holds its offset and an empty text adds no bytes.
  Bytes kind{};  // kind of delegation step, as text
  OptionalBytes description{};
  std::uint32_t active_sub_agents = 0;
  std::uint32_t total_sub_agents = 0;
  OptionalBytes payload{};  // data of the step, as text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionDelegationEvent";
  // Three offsets, two 4-byte counts and ts give 12 + 8 + 8 = 28. The counts stand between the
  // offsets of description and payload, so the offsets are not contiguous in the fixed part.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionDelegationEvent::kind),
                 qv_ssz::field("description", &SessionDelegationEvent::description),
                 qv_ssz::field("active_sub_agents", &SessionDelegationEvent::active_sub_agents),
                 qv_ssz::field("total_sub_agents", &SessionDelegationEvent::total_sub_agents),
                 qv_ssz::field("payload", &SessionDelegationEvent::payload),
                 qv_ssz::field("ts", &SessionDelegationEvent::ts)};
  friend bool operator==(const SessionDelegationEvent&, const SessionDelegationEvent&) = default;
};

// Fixed part 24 bytes.
struct SessionOrchestrationEvent {
  Bytes kind{};  // kind of orchestration action, as text
  OptionalBytes target_session_id{};
  OptionalBytes description{};
  OptionalBytes payload{};  // data of the action, as text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionOrchestrationEvent";
  // Four offsets and ts give 16 + 8 = 24. With an empty kind and the three optionals absent the
  // record takes 27 bytes.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionOrchestrationEvent::kind),
                 qv_ssz::field("target_session_id", &SessionOrchestrationEvent::target_session_id),
                 qv_ssz::field("description", &SessionOrchestrationEvent::description),
                 qv_ssz::field("payload", &SessionOrchestrationEvent::payload),
                 qv_ssz::field("ts", &SessionOrchestrationEvent::ts)};
  friend bool operator==(const SessionOrchestrationEvent&,
                         const SessionOrchestrationEvent&) = default;
};

// Fixed part 35 bytes.
struct SessionParticipantEvent {
  Bytes text_a{};
  // One byte in the fixed part, between the offsets of text_a and text_b.
  ParticipantKind kind{};
  Bytes text_b{};
  OptionalBytes opt_text_a{};
  ParticipantCodeA code_a{};
  ParticipantCodeB code_b{};
  OptionalBytes opt_text_b{};
  OptionalBytes opt_text_c{};
  OptionalBytes opt_text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionParticipantEvent";
  // Six texts at 4 bytes of offset each, three one-byte enumerations and ts give 24 + 3 + 8 = 35.
  // Moving any entry changes the encoding, even where the total stays 35.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionParticipantEvent::text_a),
                 qv_ssz::field("kind", &SessionParticipantEvent::kind),
                 qv_ssz::field("text_b", &SessionParticipantEvent::text_b),
                 qv_ssz::field("opt_text_a", &SessionParticipantEvent::opt_text_a),
                 qv_ssz::field("code_a", &SessionParticipantEvent::code_a),
                 qv_ssz::field("code_b", &SessionParticipantEvent::code_b),
                 qv_ssz::field("opt_text_b", &SessionParticipantEvent::opt_text_b),
                 qv_ssz::field("opt_text_c", &SessionParticipantEvent::opt_text_c),
                 qv_ssz::field("opt_text_d", &SessionParticipantEvent::opt_text_d),
                 qv_ssz::field("ts", &SessionParticipantEvent::ts)};
  friend bool operator==(const SessionParticipantEvent&, const SessionParticipantEvent&) = default;
};

// Fixed part 40 bytes.
struct SessionFleetHostEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  OptionalBytes opt_text_a{};
  // Variable-size although it holds a number: absent takes 1 byte, present takes 5, the selector 1
  // and the 4 bytes of the value. A present 0 therefore differs from an absent number.
  OptionalU32 opt_number_a{};
  OptionalBytes opt_text_b{};
  OptionalBytes opt_text_c{};
  OptionalBytes opt_text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionFleetHostEvent";
  // Eight offsets and ts give 32 + 8 = 40. Three empty texts add nothing and five absent optionals
  // add a byte each, so the smallest record has 45 bytes.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionFleetHostEvent::text_a),
                 qv_ssz::field("text_b", &SessionFleetHostEvent::text_b),
                 qv_ssz::field("text_c", &SessionFleetHostEvent::text_c),
                 qv_ssz::field("opt_text_a", &SessionFleetHostEvent::opt_text_a),
                 qv_ssz::field("opt_number_a", &SessionFleetHostEvent::opt_number_a),
                 qv_ssz::field("opt_text_b", &SessionFleetHostEvent::opt_text_b),
                 qv_ssz::field("opt_text_c", &SessionFleetHostEvent::opt_text_c),
                 qv_ssz::field("opt_text_d", &SessionFleetHostEvent::opt_text_d),
                 qv_ssz::field("ts", &SessionFleetHostEvent::ts)};
  friend bool operator==(const SessionFleetHostEvent&, const SessionFleetHostEvent&) = default;
};

// Fixed part 28 bytes.
struct SessionFleetFenceEvent {
  Bytes text_a{};
  Bytes text_b{};
  // The elements vary in size, so a non-empty list starts with one 4-byte offset per element. The
  // texts "a" and "bc" give the offsets 8 and 9 followed by 3 bytes, 11 in all; an empty list
  // takes no bytes.
  std::vector<Bytes> texts{};
  OptionalU64 opt_number_a{};
  OptionalBytes opt_text_a{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionFleetFenceEvent";
  // Five offsets and ts give 20 + 8 = 28. The list counts as a single offset here, however many
  // texts it holds.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionFleetFenceEvent::text_a),
                 qv_ssz::field("text_b", &SessionFleetFenceEvent::text_b),
                 qv_ssz::field("texts", &SessionFleetFenceEvent::texts),
                 qv_ssz::field("opt_number_a", &SessionFleetFenceEvent::opt_number_a),
                 qv_ssz::field("opt_text_a", &SessionFleetFenceEvent::opt_text_a),
                 qv_ssz::field("ts", &SessionFleetFenceEvent::ts)};
  friend bool operator==(const SessionFleetFenceEvent&, const SessionFleetFenceEvent&) = default;
};

// Fixed part 24 bytes.
struct SessionGitCommitPatchIdEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  Bytes text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionGitCommitPatchIdEvent";
  // Four offsets and ts give 16 + 8 = 24. No field is optional, so a record whose texts are all
  // empty is exactly 24 bytes long.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionGitCommitPatchIdEvent::text_a),
                 qv_ssz::field("text_b", &SessionGitCommitPatchIdEvent::text_b),
                 qv_ssz::field("text_c", &SessionGitCommitPatchIdEvent::text_c),
                 qv_ssz::field("text_d", &SessionGitCommitPatchIdEvent::text_d),
                 qv_ssz::field("ts", &SessionGitCommitPatchIdEvent::ts)};
  friend bool operator==(const SessionGitCommitPatchIdEvent&,
                         const SessionGitCommitPatchIdEvent&) = default;
};

}  // namespace qv_rest_api_contract::types
