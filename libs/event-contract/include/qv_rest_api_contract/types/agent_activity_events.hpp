/*
 * Declares plain value records that the SSZ codec and the debug printer both walk through one
 * member table, `ssz_fields`, so a record needs no encode, decode or print code of its own. The
 * order of that table is the order of the bytes on the wire, and here it matches the declaration
 * order. Numbers, flags and enumerations sit inside the fixed part, while byte strings, optionals
 * and lists leave a 4-byte offset there and put their content behind it. Adding, removing or
 * reordering an entry therefore changes the wire format and the fixed-part sizes noted above the
 * records.
 */
#pragma once
// Agent activity records of the SSZ session event: thoughts, tool uses and
// results, file edits and reads, user input, plans, completed turns,
// questions, sub-agents, diffs, context files and context injections.
// SSZ containers like every session-event record (see lifecycle_events.hpp).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"

namespace qv_rest_api_contract::types {

// The status of a tool call.
enum class ToolStatus : std::uint8_t {};
// The overload is picked by the enumeration's type; the argument's value is ignored. A count of 3
// admits the bytes 0, 1 and 2, so 3 is already out of range. The enumeration declares no names, so
// the compiler cannot point out a count that no longer fits the producers' values.
constexpr std::size_t ssz_enum_count(ToolStatus) {
  return 3;
}

// The kind of a question an agent puts to the user.
enum class QuestionKind : std::uint8_t {};
// Admits the bytes 0 to 3. Raise the count together with the producers when a kind is added, since
// readers built with the old count do not know the new value.
constexpr std::size_t ssz_enum_count(QuestionKind) {
  return 4;
}

// The kind of a context injection.
enum class ContextInjectionKind : std::uint8_t {};
// Admits 0 to 3 as well, but is independent of QuestionKind: the two counts may change separately.
constexpr std::size_t ssz_enum_count(ContextInjectionKind) {
  return 4;
}

// Fixed part 16 bytes.
struct SessionThoughtEvent {
  Bytes thought{};
  // Absent and empty are different values: absent is the single selector byte 0, present but empty
  // is the single byte 1.
  OptionalBytes reasoning{};  // reasoning behind the thought
  std::uint64_t ts = 0;

  // The name printed in front of the braces in the debug form; it is not among the fields and so
  // never reaches the wire.
  static constexpr std::string_view debug_name = "SessionThoughtEvent";
  // Example: thought "ab" without reasoning takes 19 bytes. The offsets are 16 and 18, `ts` fills
  // bytes 8 to 15, then come the two text bytes and the selector 0.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("thought", &SessionThoughtEvent::thought),
                 qv_ssz::field("reasoning", &SessionThoughtEvent::reasoning),
                 qv_ssz::field("ts", &SessionThoughtEvent::ts)};
  // Compares all members, `ts` included, so two events with the same content but different times
  // are unequal.
  friend bool operator==(const SessionThoughtEvent&, const SessionThoughtEvent&) = default;
};

// Fixed part 21 bytes.
struct SessionToolUseEvent {
  Bytes tool_name{};
  Bytes tool_args{};          // the tool's arguments, as text
  Bytes tool_execution_id{};  // shared by a tool use and its result
  // Value-initialised to 0, which is a valid status on the wire; a status that was never set
  // cannot be told from a real 0.
  ToolStatus status{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionToolUseEvent";
  // Three offsets come first (12 bytes), so `status` is byte 12 and `ts` starts at byte 13: SSZ
  // packs fields without the padding the C++ struct may have.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("tool_name", &SessionToolUseEvent::tool_name),
                 qv_ssz::field("tool_args", &SessionToolUseEvent::tool_args),
                 qv_ssz::field("tool_execution_id", &SessionToolUseEvent::tool_execution_id),
                 qv_ssz::field("status", &SessionToolUseEvent::status),
                 qv_ssz::field("ts", &SessionToolUseEvent::ts)};
  friend bool operator==(const SessionToolUseEvent&, const SessionToolUseEvent&) = default;
};

// Fixed part 33 bytes.
struct SessionToolResultEvent {
  Bytes tool_name{};
  Bytes tool_output{};
  // Matches the id of the tool use this result answers; the record itself does not enforce the
  // pairing.
  Bytes tool_execution_id{};
  ToolStatus status{};
  std::uint32_t number_a = 0;
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionToolResultEvent";
  // `status` is at byte 12 as in the tool use record, but `number_a` follows at bytes 13 to 16, so
  // `ts` moves back to byte 25.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("tool_name", &SessionToolResultEvent::tool_name),
                 qv_ssz::field("tool_output", &SessionToolResultEvent::tool_output),
                 qv_ssz::field("tool_execution_id", &SessionToolResultEvent::tool_execution_id),
                 qv_ssz::field("status", &SessionToolResultEvent::status),
                 qv_ssz::field("number_a", &SessionToolResultEvent::number_a),
                 qv_ssz::field("opt_text_a", &SessionToolResultEvent::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionToolResultEvent::opt_text_b),
                 qv_ssz::field("ts", &SessionToolResultEvent::ts)};
  friend bool operator==(const SessionToolResultEvent&, const SessionToolResultEvent&) = default;
};

// Fixed part 32 bytes.
struct SessionFileEditEvent {
  Bytes file_path{};
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  OptionalBytes description{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionFileEditEvent";
  // The two line counts lie between the offsets of `file_path` and `description`: 4 + 8 + 8 + 4 +
  // 8 = 32.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("file_path", &SessionFileEditEvent::file_path),
                 qv_ssz::field("lines_added", &SessionFileEditEvent::lines_added),
                 qv_ssz::field("lines_removed", &SessionFileEditEvent::lines_removed),
                 qv_ssz::field("description", &SessionFileEditEvent::description),
                 qv_ssz::field("ts", &SessionFileEditEvent::ts)};
  friend bool operator==(const SessionFileEditEvent&, const SessionFileEditEvent&) = default;
};

// Fixed part 20 bytes.
struct SessionFileReadEvent {
  Bytes file_path{};
  // An optional number is variable-size even though its value is not: 1 byte when absent, 5 when
  // present. It therefore costs a 4-byte offset in the fixed part, and an absent value stays
  // distinct from 0.
  OptionalU32 opt_number_a{};
  OptionalU32 opt_number_b{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionFileReadEvent";
  // Example: a 3-byte path, `opt_number_a` 7 and `opt_number_b` absent give the offsets 20, 23 and
  // 28 and a total of 20 + 3 + 5 + 1 = 29 bytes.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("file_path", &SessionFileReadEvent::file_path),
                 qv_ssz::field("opt_number_a", &SessionFileReadEvent::opt_number_a),
                 qv_ssz::field("opt_number_b", &SessionFileReadEvent::opt_number_b),
                 qv_ssz::field("ts", &SessionFileReadEvent::ts)};
  friend bool operator==(const SessionFileReadEvent&, const SessionFileReadEvent&) = default;
};

// Fixed part 24 bytes.
struct SessionUserInputEvent {
  // Not optional, so a missing author can only be expressed as an empty string.
  Bytes author{};
  Bytes content{};
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionUserInputEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("author", &SessionUserInputEvent::author),
                 qv_ssz::field("content", &SessionUserInputEvent::content),
                 qv_ssz::field("opt_text_a", &SessionUserInputEvent::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionUserInputEvent::opt_text_b),
                 qv_ssz::field("ts", &SessionUserInputEvent::ts)};
  friend bool operator==(const SessionUserInputEvent&, const SessionUserInputEvent&) = default;
};

// One step of a plan, an item of SessionPlanEvent::entries; no event time.
// Fixed part 12 bytes.
struct SessionPlanEntry {
  Bytes content{};
  Bytes priority{};  // as text
  Bytes status{};    // as text

  static constexpr std::string_view debug_name = "SessionPlanEntry";
  // With no number or flag in it, the fixed part is just three offsets, and an entry of three
  // empty strings is exactly 12 bytes.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("content", &SessionPlanEntry::content),
                 qv_ssz::field("priority", &SessionPlanEntry::priority),
                 qv_ssz::field("status", &SessionPlanEntry::status)};
  friend bool operator==(const SessionPlanEntry&, const SessionPlanEntry&) = default;
};

// Fixed part 13 bytes.
struct SessionPlanEvent {
  // Entries vary in size, so the encoded list starts with one 4-byte offset per entry. One entry
  // holding three 1-byte texts makes the event 13 + 4 + 15 = 32 bytes; an empty list adds nothing
  // to the 13. The order of the entries is kept and counts in comparisons.
  std::vector<SessionPlanEntry> entries{};
  bool is_update = false;  // true when the plan updates an earlier one
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionPlanEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("entries", &SessionPlanEvent::entries),
                 qv_ssz::field("is_update", &SessionPlanEvent::is_update),
                 qv_ssz::field("ts", &SessionPlanEvent::ts)};
  friend bool operator==(const SessionPlanEvent&, const SessionPlanEvent&) = default;
};

// Fixed part 28 bytes.
struct SessionTurnCompleteEvent {
  Bytes stop_reason{};
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionTurnCompleteEvent";
  // `stop_reason` is the only variable field, so its offset is 28 and the total size is 28 plus
  // the length of the text.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("stop_reason", &SessionTurnCompleteEvent::stop_reason),
                 qv_ssz::field("input_tokens", &SessionTurnCompleteEvent::input_tokens),
                 qv_ssz::field("output_tokens", &SessionTurnCompleteEvent::output_tokens),
                 qv_ssz::field("ts", &SessionTurnCompleteEvent::ts)};
  friend bool operator==(const SessionTurnCompleteEvent&,
                         const SessionTurnCompleteEvent&) = default;
};

// Fixed part 21 bytes.
struct SessionAgentQuestionEvent {
  Bytes request{};
  // Stands between two offsets, at byte 4, which leaves the offsets of `prompt` and `options` at
  // the unaligned bytes 5 and 9.
  QuestionKind kind{};
  Bytes prompt{};
  Bytes options{};  // the offered answers, as text
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionAgentQuestionEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("request", &SessionAgentQuestionEvent::request),
                 qv_ssz::field("kind", &SessionAgentQuestionEvent::kind),
                 qv_ssz::field("prompt", &SessionAgentQuestionEvent::prompt),
                 qv_ssz::field("options", &SessionAgentQuestionEvent::options),
                 qv_ssz::field("ts", &SessionAgentQuestionEvent::ts)};
  friend bool operator==(const SessionAgentQuestionEvent&,
                         const SessionAgentQuestionEvent&) = default;
};

// Fixed part 20 bytes. Carried by two variants of the session event.
struct SessionSubAgentEvent {
  Bytes sub_agent_id{};
  Bytes parent_session_id{};
  // The two variants share this layout, so the record alone does not tell which of them carried
  // it.
  Bytes event{};  // what happened to the sub-agent
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionSubAgentEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("sub_agent_id", &SessionSubAgentEvent::sub_agent_id),
                 qv_ssz::field("parent_session_id", &SessionSubAgentEvent::parent_session_id),
                 qv_ssz::field("event", &SessionSubAgentEvent::event),
                 qv_ssz::field("ts", &SessionSubAgentEvent::ts)};
  friend bool operator==(const SessionSubAgentEvent&, const SessionSubAgentEvent&) = default;
};

// Fixed part 45 bytes.
struct SessionDiffEvent {
  Bytes text_a{};
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  OptionalBytes opt_text_c{};
  OptionalBytes opt_text_d{};
  OptionalBytes opt_text_e{};
  OptionalBytes opt_text_f{};
  OptionalBytes opt_text_g{};
  bool flag = false;
  OptionalBytes opt_text_h{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionDiffEvent";
  // `flag` is at byte 32, after eight offsets, and the offset of `opt_text_h` follows it at byte
  // 33. With an empty `text_a` and all eight optionals absent the record is 45 + 8 = 53 bytes, one
  // selector byte for each optional.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionDiffEvent::text_a),
                 qv_ssz::field("opt_text_a", &SessionDiffEvent::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionDiffEvent::opt_text_b),
                 qv_ssz::field("opt_text_c", &SessionDiffEvent::opt_text_c),
                 qv_ssz::field("opt_text_d", &SessionDiffEvent::opt_text_d),
                 qv_ssz::field("opt_text_e", &SessionDiffEvent::opt_text_e),
                 qv_ssz::field("opt_text_f", &SessionDiffEvent::opt_text_f),
                 qv_ssz::field("opt_text_g", &SessionDiffEvent::opt_text_g),
                 qv_ssz::field("flag", &SessionDiffEvent::flag),
                 qv_ssz::field("opt_text_h", &SessionDiffEvent::opt_text_h),
                 qv_ssz::field("ts", &SessionDiffEvent::ts)};
  friend bool operator==(const SessionDiffEvent&, const SessionDiffEvent&) = default;
};

// Fixed part 20 bytes.
struct SessionContextFilesEvent {
  Bytes kind{};        // as text
  Bytes files_json{};  // the listed context files, as JSON text
  // Stored separately from `files_json`; the record does not check the two against each other.
  std::uint32_t total_count = 0;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionContextFilesEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionContextFilesEvent::kind),
                 qv_ssz::field("files_json", &SessionContextFilesEvent::files_json),
                 qv_ssz::field("total_count", &SessionContextFilesEvent::total_count),
                 qv_ssz::field("ts", &SessionContextFilesEvent::ts)};
  friend bool operator==(const SessionContextFilesEvent&,
                         const SessionContextFilesEvent&) = default;
};

// Fixed part 17 bytes.
struct SessionContextInjectionEvent {
  ContextInjectionKind kind{};
  OptionalBytes opt_text_a{};
  Bytes text_a{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionContextInjectionEvent";
  // The leading `kind` byte puts the offsets at bytes 1 and 5 and `ts` at byte 9. With
  // `opt_text_a` absent the first offset is 17 and `text_a` begins at 18, after the selector.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("kind", &SessionContextInjectionEvent::kind),
                 qv_ssz::field("opt_text_a", &SessionContextInjectionEvent::opt_text_a),
                 qv_ssz::field("text_a", &SessionContextInjectionEvent::text_a),
                 qv_ssz::field("ts", &SessionContextInjectionEvent::ts)};
  friend bool operator==(const SessionContextInjectionEvent&,
                         const SessionContextInjectionEvent&) = default;
};

}  // namespace qv_rest_api_contract::types
