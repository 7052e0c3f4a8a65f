/*
 * Declares the records that report on proxying, rate limits, observations and attributions, as
 * data only: members with defaults, a debug name, a field table and member-wise equality. Values
 * are filled in by the caller or by the decoder, and `ssz_fields` decides which members reach the
 * wire and in what order. Numbers, flags and one-byte codes are stored in place, texts, lists and
 * optionals through 4-byte offsets, which is how the fixed sizes noted at the structs add up. The
 * enums have no enumerators; their range is given by the `ssz_enum_count` overload beside each.
 */
#pragma once
// Proxy, rate-limit, dispatcher, observation, investigation, attribution,
// inventory and deep-research records of the SSZ session event. SSZ
// containers like every session-event record (see lifecycle_events.hpp); the
// selector each one travels under is noted with it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"

namespace qv_rest_api_contract::types {

// `code_a` and `code_b` of SessionPullRequestAttributedEvent.
enum class PullRequestCodeA : std::uint8_t {};
// The bound is exclusive: four values, 0 to 3. The argument only selects the overload by its type
// and its value is ignored. Being constexpr, the count can be used as a compile-time constant, as
// the codec of ParticipantKind does with its own.
constexpr std::size_t ssz_enum_count(PullRequestCodeA) {
  return 4;
}
enum class PullRequestCodeB : std::uint8_t {};
// Three values, 0 to 2. The two codes are separate types, so each has its own bound and one cannot
// be assigned to the other without a cast: 3 is in range for code_a but not for code_b.
constexpr std::size_t ssz_enum_count(PullRequestCodeB) {
  return 3;
}

// `code_a` of SessionDeepResearchCompletedEvent.
enum class DeepResearchCodeA : std::uint8_t {};
// Five values, 0 to 4. The underlying byte can hold up to 255, and a static_cast from a raw number
// does not check it against this count.
constexpr std::size_t ssz_enum_count(DeepResearchCodeA) {
  return 5;
}

// Selector 24. Fixed part 22 bytes.
struct SessionProxyCredentialRotatedEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  // Two bytes on the wire, little-endian as in all of SSZ: 300 becomes 2C 01. Widening it to 32
  // bits would grow the fixed part from 22 to 24 bytes and move `ts` from byte 14 to byte 16.
  std::uint16_t number_a = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionProxyCredentialRotatedEvent";
  // A member left out of this tuple would still take part in operator== but would never be
  // written, so a decoded copy would hold its default and could compare unequal to the original.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionProxyCredentialRotatedEvent::text_a),
                 qv_ssz::field("text_b", &SessionProxyCredentialRotatedEvent::text_b),
                 qv_ssz::field("text_c", &SessionProxyCredentialRotatedEvent::text_c),
                 qv_ssz::field("number_a", &SessionProxyCredentialRotatedEvent::number_a),
                 qv_ssz::field("ts", &SessionProxyCredentialRotatedEvent::ts)};
  friend bool operator==(const SessionProxyCredentialRotatedEvent&,
                         const SessionProxyCredentialRotatedEvent&) = default;
};

// Selector 25. Fixed part 24 bytes.
struct SessionProxyRateLimitAbsorbedEvent {
  Bytes text_a{};
  // Three numbers in place and one text offset make 4 + 4 + 8 + 8 = 24 bytes, which is also the
  // whole record when text_a is empty.
  std::uint32_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionProxyRateLimitAbsorbedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionProxyRateLimitAbsorbedEvent::text_a),
                 qv_ssz::field("number_a", &SessionProxyRateLimitAbsorbedEvent::number_a),
                 qv_ssz::field("number_b", &SessionProxyRateLimitAbsorbedEvent::number_b),
                 qv_ssz::field("ts", &SessionProxyRateLimitAbsorbedEvent::ts)};
  friend bool operator==(const SessionProxyRateLimitAbsorbedEvent&,
                         const SessionProxyRateLimitAbsorbedEvent&) = default;
};

// Selector 26. Fixed part 16 bytes.
struct SessionDispatcherRestartedEvent {
  Bytes text_a{};
  // With a 5-byte text_a the stored offset is 16 and the record is 16 + 5 = 21 bytes long, or 22
  // behind its selector byte in a session event.
  std::uint32_t number_a = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionDispatcherRestartedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionDispatcherRestartedEvent::text_a),
                 qv_ssz::field("number_a", &SessionDispatcherRestartedEvent::number_a),
                 qv_ssz::field("ts", &SessionDispatcherRestartedEvent::ts)};
  friend bool operator==(const SessionDispatcherRestartedEvent&,
                         const SessionDispatcherRestartedEvent&) = default;
};

// Selectors 27, 35 and 43, three distinct variants. Fixed part 16 bytes.
struct SessionActivityObservationEvent {
  // The record has no field that tells which of its three selectors it travelled under. Code that
  // passes on only this struct loses that, so keep the union alternative wherever the difference
  // matters.
  Bytes text_a{};
  Bytes text_b{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionActivityObservationEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionActivityObservationEvent::text_a),
                 qv_ssz::field("text_b", &SessionActivityObservationEvent::text_b),
                 qv_ssz::field("ts", &SessionActivityObservationEvent::ts)};
  // Sees the record's contents only: observations read under 27 and 35 with the same texts and
  // time are equal here, although the union alternatives around them differ.
  friend bool operator==(const SessionActivityObservationEvent&,
                         const SessionActivityObservationEvent&) = default;
};

// Selector 34. Fixed part 40 bytes.
struct SessionWaitingForRateLimitResetEvent {
  Bytes account{};  // the account whose rate limit was hit
  // This field and limit_window can be absent; `account` and `mode` have no such state and can at
  // most be empty.
  OptionalBytes provider{};
  OptionalBytes limit_window{};    // the rate-limit window concerned
  // The units differ between this field and the next: a wait_seconds of 90 is 90,000 on the scale
  // of reset_at_ms, so convert before combining the two.
  std::uint64_t reset_at_ms = 0;   // when the limit resets, in milliseconds
  std::uint64_t wait_seconds = 0;  // how long the session waits
  // Free text and not an enum, so no count bounds it; a reader has to cope with a mode it does not
  // know.
  Bytes mode{};                    // the wait mode, as text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionWaitingForRateLimitResetEvent";
  // The offset of `mode` lies at bytes 28 to 31, after both numbers, while its data comes behind
  // that of limit_window.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("account", &SessionWaitingForRateLimitResetEvent::account),
                 qv_ssz::field("provider", &SessionWaitingForRateLimitResetEvent::provider),
                 qv_ssz::field("limit_window", &SessionWaitingForRateLimitResetEvent::limit_window),
                 qv_ssz::field("reset_at_ms", &SessionWaitingForRateLimitResetEvent::reset_at_ms),
                 qv_ssz::field("wait_seconds", &SessionWaitingForRateLimitResetEvent::wait_seconds),
                 qv_ssz::field("mode", &SessionWaitingForRateLimitResetEvent::mode),
                 qv_ssz::field("ts", &SessionWaitingForRateLimitResetEvent::ts)};
  friend bool operator==(const SessionWaitingForRateLimitResetEvent&,
                         const SessionWaitingForRateLimitResetEvent&) = default;
};

// Selector 39. Fixed part 28 bytes; the two numbers come first, in place.
struct SessionLlmTrafficCapReachedEvent {
  // The record opens with numbers, so the first offset is not at byte 0: number_a fills bytes 0 to
  // 7, number_b 8 to 15, and the offset of text_a, with the value 28, comes at byte 16.
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  Bytes text_a{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionLlmTrafficCapReachedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &SessionLlmTrafficCapReachedEvent::number_a),
                 qv_ssz::field("number_b", &SessionLlmTrafficCapReachedEvent::number_b),
                 qv_ssz::field("text_a", &SessionLlmTrafficCapReachedEvent::text_a),
                 qv_ssz::field("ts", &SessionLlmTrafficCapReachedEvent::ts)};
  friend bool operator==(const SessionLlmTrafficCapReachedEvent&,
                         const SessionLlmTrafficCapReachedEvent&) = default;
};

// Selector 41. Fixed part 44 bytes.
struct SessionInvestigationVerdictEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  Bytes text_d{};
  Bytes text_e{};
  Bytes text_f{};
  Bytes text_g{};
  std::uint64_t number_a = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionInvestigationVerdictEvent";
  // No text length is stored. Each text ends where the next offset points, and text_g, the last
  // variable field, ends with the record. Seven offsets and two numbers give 7 x 4 + 2 x 8 = 44,
  // so the offset of text_a is 44.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionInvestigationVerdictEvent::text_a),
                 qv_ssz::field("text_b", &SessionInvestigationVerdictEvent::text_b),
                 qv_ssz::field("text_c", &SessionInvestigationVerdictEvent::text_c),
                 qv_ssz::field("text_d", &SessionInvestigationVerdictEvent::text_d),
                 qv_ssz::field("text_e", &SessionInvestigationVerdictEvent::text_e),
                 qv_ssz::field("text_f", &SessionInvestigationVerdictEvent::text_f),
                 qv_ssz::field("text_g", &SessionInvestigationVerdictEvent::text_g),
                 qv_ssz::field("number_a", &SessionInvestigationVerdictEvent::number_a),
                 qv_ssz::field("ts", &SessionInvestigationVerdictEvent::ts)};
  friend bool operator==(const SessionInvestigationVerdictEvent&,
                         const SessionInvestigationVerdictEvent&) = default;
};

// Selector 44. Fixed part 56 bytes.
struct SessionGitCommitAttributedEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  Bytes text_d{};
  // A list of variable-size items starts with its own offset table, counted from the start of the
  // list's data. Two texts of 3 and 4 bytes get the offsets 8 and 11 and take 15 bytes in all; an
  // empty list adds no data.
  std::vector<Bytes> texts{};
  Bytes text_e{};
  // The four numbers form one block at bytes 24 to 55, behind the six offsets.
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  std::uint64_t number_c = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionGitCommitAttributedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionGitCommitAttributedEvent::text_a),
                 qv_ssz::field("text_b", &SessionGitCommitAttributedEvent::text_b),
                 qv_ssz::field("text_c", &SessionGitCommitAttributedEvent::text_c),
                 qv_ssz::field("text_d", &SessionGitCommitAttributedEvent::text_d),
                 qv_ssz::field("texts", &SessionGitCommitAttributedEvent::texts),
                 qv_ssz::field("text_e", &SessionGitCommitAttributedEvent::text_e),
                 qv_ssz::field("number_a", &SessionGitCommitAttributedEvent::number_a),
                 qv_ssz::field("number_b", &SessionGitCommitAttributedEvent::number_b),
                 qv_ssz::field("number_c", &SessionGitCommitAttributedEvent::number_c),
                 qv_ssz::field("ts", &SessionGitCommitAttributedEvent::ts)};
  friend bool operator==(const SessionGitCommitAttributedEvent&,
                         const SessionGitCommitAttributedEvent&) = default;
};

// Selector 45. Fixed part 34 bytes.
struct SessionPullRequestAttributedEvent {
  Bytes text_a{};
  Bytes text_b{};
  // A single byte at position 8, which leaves number_a unaligned at bytes 9 to 16. Fields have to
  // be read byte by byte or copied out, not by casting the buffer to a struct.
  PullRequestCodeA code_a{};
  std::uint64_t number_a = 0;
  Bytes text_c{};
  // Byte 21, between the offsets of text_c and text_d.
  PullRequestCodeB code_b{};
  Bytes text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionPullRequestAttributedEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionPullRequestAttributedEvent::text_a),
                 qv_ssz::field("text_b", &SessionPullRequestAttributedEvent::text_b),
                 qv_ssz::field("code_a", &SessionPullRequestAttributedEvent::code_a),
                 qv_ssz::field("number_a", &SessionPullRequestAttributedEvent::number_a),
                 qv_ssz::field("text_c", &SessionPullRequestAttributedEvent::text_c),
                 qv_ssz::field("code_b", &SessionPullRequestAttributedEvent::code_b),
                 qv_ssz::field("text_d", &SessionPullRequestAttributedEvent::text_d),
                 qv_ssz::field("ts", &SessionPullRequestAttributedEvent::ts)};
  friend bool operator==(const SessionPullRequestAttributedEvent&,
                         const SessionPullRequestAttributedEvent&) = default;
};

// Selector 46. Fixed part 36 bytes.
struct SessionRepoInventorySampleEvent {
  Bytes text_a{};
  Bytes text_b{};
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  // Being optional, it can tell a missing number from 0, which number_a and number_b cannot. It
  // costs a 4-byte offset in the fixed part: 2 x 4 + 2 x 8 + 4 + 8 = 36.
  OptionalU64 opt_number_a{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionRepoInventorySampleEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionRepoInventorySampleEvent::text_a),
                 qv_ssz::field("text_b", &SessionRepoInventorySampleEvent::text_b),
                 qv_ssz::field("number_a", &SessionRepoInventorySampleEvent::number_a),
                 qv_ssz::field("number_b", &SessionRepoInventorySampleEvent::number_b),
                 qv_ssz::field("opt_number_a", &SessionRepoInventorySampleEvent::opt_number_a),
                 qv_ssz::field("ts", &SessionRepoInventorySampleEvent::ts)};
  friend bool operator==(const SessionRepoInventorySampleEvent&,
                         const SessionRepoInventorySampleEvent&) = default;
};

// Selector 47. Fixed part 21 bytes.
struct SessionDeepResearchCompletedEvent {
  Bytes text_a{};
  // Starts as 0, which is one of the five valid values and not a mark for "unset", so a code
  // nobody filled in looks like a real one.
  DeepResearchCodeA code_a{};
  Bytes text_b{};
  Bytes text_c{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionDeepResearchCompletedEvent";
  // The code byte at position 4 shifts what follows: the offsets of text_b and text_c start at
  // bytes 5 and 9, and `ts` at 13.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionDeepResearchCompletedEvent::text_a),
                 qv_ssz::field("code_a", &SessionDeepResearchCompletedEvent::code_a),
                 qv_ssz::field("text_b", &SessionDeepResearchCompletedEvent::text_b),
                 qv_ssz::field("text_c", &SessionDeepResearchCompletedEvent::text_c),
                 qv_ssz::field("ts", &SessionDeepResearchCompletedEvent::ts)};
  friend bool operator==(const SessionDeepResearchCompletedEvent&,
                         const SessionDeepResearchCompletedEvent&) = default;
};

}  // namespace qv_rest_api_contract::types
