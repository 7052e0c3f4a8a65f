// Malformed inputs and the exact error each one is refused with.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv_rest_api_contract/link_map/link_span.hpp"
#include "qv_rest_api_contract/types/agent_activity_events.hpp"
#include "qv_rest_api_contract/types/lifecycle_events.hpp"
#include "qv_rest_api_contract/types/model_request_events.hpp"
#include "qv_rest_api_contract/types/participant_kind.hpp"
#include "qv_rest_api_contract/types/token_usage.hpp"
#include "qv_testkit/case_name.hpp"
#include "wire.hpp"

namespace qv_rest_api_contract::types {
namespace {

using qv_ssz::DecodeError;
using testing::Wire;

// One row of the table. The record type is hidden inside decode, so rows for different records fit
// in one vector and one test body.
struct Case {
  std::string label;
  // Decodes the bytes as one record type and returns its error, if any.
  std::function<std::optional<DecodeError>(qv_ssz::ByteView)> decode;
  qv_ssz::Bytes bytes;
  DecodeError expected;
};

// Builds the decode function of a row for the given record type. The decoded value is dropped, and
// an empty result means that the bytes were accepted, which the test treats as a failure.
template <class Record>
std::function<std::optional<DecodeError>(qv_ssz::ByteView)> as() {
  return [](qv_ssz::ByteView bytes) -> std::optional<DecodeError> {
    auto decoded = qv_ssz::decode<Record>(bytes);
    if (decoded)
      return std::nullopt;
    return decoded.error();
  };
}

// A TokenUsage with every field absent, with `counter` (0 to 17) replaced by
// the given field bytes.
qv_ssz::Bytes token_usage_with_counter(std::size_t counter, const qv_ssz::Bytes& field) {
  Wire wire;
  wire.u8(0);
  // Size of the fixed part: 1 byte of source and 20 offsets of 4 bytes. The first counter starts
  // here.
  std::uint32_t offset = 81;
  for (std::size_t index = 0; index < 18; ++index) {
    wire.u32(offset);
    // Later offsets must follow the size of the replaced field, or the decoder would stop at a bad
    // offset instead of the bad counter. With 8 bytes for counter 3, the offsets run 81, 82, 83,
    // 84 and then 92.
    offset += index == counter ? static_cast<std::uint32_t>(field.size()) : 1;
  }
  // The modality list is empty, so it and the raw usage text share the offset behind the last
  // counter.
  wire.u32(offset).u32(offset);
  for (std::size_t index = 0; index < 18; ++index) {
    // An index above 17 would match no counter and leave the record valid. An empty field writes
    // nothing here, so that counter has no selector byte.
    if (index == counter) {
      wire.append(field);
    } else {
      wire.u8(0);
    }
  }
  // The last byte marks the raw usage text as absent.
  return Wire(wire).u8(0);
}

// Builds the rows. An enumeration value outside its range is refused with the same error as a bad
// optional selector, carrying the value that was read: status 13 is refused where 12 is the
// highest accepted. For a number of the wrong size the error counts the bytes after the selector,
// so selector 1 with three bytes for a u32 gives 3 against 4. Labels also become test names, so
// they must stay distinct.
std::vector<Case> cases() {
  using E = DecodeError;
  // SessionThoughtEvent has two offsets and ts, 16 fixed bytes. The rows using this head set the
  // second offset to 16 too, so the text is empty and the optional field starts at the end of the
  // fixed part: with no byte there is no selector to read, and with a 2 the selector is invalid.
  // They copy the head, which stays unchanged.
  const Wire thought_head = Wire().u32(16);
  // The first offset must equal the size of the fixed part: for the 12 bytes of SessionErrorEvent,
  // 13 skips a byte and 11 points inside. Later offsets may not fall or pass the end, as 40 does
  // in a 23-byte record. The first offset of a list also gives its header size, 4 bytes per entry,
  // so 0 and 6 are refused, and a list of 2 bytes is too short to hold one. Inside a plan entry
  // the fixed part is 12 bytes, so its offset 11 fails the whole plan.
  return {
      {"status record of 10 bytes", as<SessionStatusEvent>(), Wire().u8(0).u64(0).u8(0),
       E::invalid_byte_length(10, 9)},
      {"status record of 8 bytes", as<SessionStatusEvent>(), Wire().u64(0),
       E::invalid_byte_length(8, 9)},
      {"status 13", as<SessionStatusEvent>(), Wire().u8(13).u64(0), E::union_selector_invalid(13)},
      {"outcome 3", as<SessionEndedEvent>(), Wire().u8(3).u64(0), E::union_selector_invalid(3)},
      {"log level 4", as<SessionLogEvent>(), Wire().u8(4).u32(17).u32(17).u64(0).u8(0),
       E::union_selector_invalid(4)},
      {"resume kind 4", as<SessionResumedEvent>(), Wire().u8(4).u32(17).u32(18).u64(0).raw({0, 0}),
       E::union_selector_invalid(4)},
      {"priority 4", as<SessionPriorityChangedEvent>(), Wire().u8(0).u8(4).u32(14).u64(0),
       E::union_selector_invalid(4)},
      {"awaited input kind 3", as<SessionAwaitingInputKindEvent>(), Wire().u32(13).u64(0).u8(3),
       E::union_selector_invalid(3)},
      {"ends inside the fixed part", as<SessionErrorEvent>(), Wire().u32(12).raw({0, 0, 0}),
       E::invalid_byte_length(7, 12)},
      {"ends inside an offset", as<SessionErrorEvent>(), Wire().raw({12, 0}),
       E::invalid_byte_length(2, 12)},
      {"first offset one past the fixed part", as<SessionErrorEvent>(), Wire().u32(13).u64(0).u8(0),
       E::offset_skips_variable_bytes(13)},
      {"first offset inside the fixed part", as<SessionErrorEvent>(), Wire().u32(11).u64(0),
       E::offset_into_fixed_portion(11)},
      {"offset beyond the end", as<SessionStartedEvent>(),
       Wire().u32(20).u32(21).u32(40).u64(0).raw({0, 0, 0}), E::offset_out_of_bounds(40)},
      {"offset below the previous one", as<SessionStartedEvent>(),
       Wire().u32(20).u32(22).u32(21).u64(0).raw({0, 0, 0}), E::offsets_are_decreasing(21)},
      {"empty optional field", as<SessionThoughtEvent>(), Wire(thought_head).u32(16).u64(0),
       E::out_of_bounds_byte(0)},
      {"optional selector 2", as<SessionThoughtEvent>(), Wire(thought_head).u32(16).u64(0).u8(2),
       E::union_selector_invalid(2)},
      {"optional u32 with 3 bytes", as<SessionFileReadEvent>(),
       Wire().u32(20).u32(20).u32(24).u64(0).raw({1, 1, 2, 3}).u8(0), E::invalid_byte_length(3, 4)},
      {"token usage source 5", as<TokenUsage>(),
       [] {
         // Starts from a valid encoding so that the source is the one thing wrong with it.
         qv_ssz::Bytes bytes = qv_ssz::encode(TokenUsage{});
         // The source is the first field, so it is byte 0. The value 4 is still accepted.
         bytes[0] = 5;
         return bytes;
       }(),
       E::union_selector_invalid(5)},
      {"token counter with 7 bytes", as<TokenUsage>(),
       token_usage_with_counter(3, Wire().u8(1).raw({1, 2, 3, 4, 5, 6, 7})),
       E::invalid_byte_length(7, 8)},
      {"empty token counter", as<TokenUsage>(), token_usage_with_counter(17, {}),
       E::out_of_bounds_byte(0)},
      {"token counter selector 9", as<TokenUsage>(), token_usage_with_counter(5, Wire().u8(9)),
       E::union_selector_invalid(9)},
      {"plan entries of 2 bytes", as<SessionPlanEvent>(), Wire().u32(13).u8(0).u64(0).raw({4, 0}),
       E::invalid_length_prefix(2, 4)},
      {"plan list header 6", as<SessionPlanEvent>(), Wire().u32(13).u8(0).u64(0).u32(6).u32(8),
       E::invalid_list_fixed_bytes_len(6)},
      {"plan list header 0", as<SessionPlanEvent>(), Wire().u32(13).u8(0).u64(0).u32(0),
       E::invalid_list_fixed_bytes_len(0)},
      {"plan list offsets decreasing", as<SessionPlanEvent>(),
       Wire().u32(13).u8(0).u64(0).u32(12).u32(14).u32(13).raw({0, 0}),
       E::offsets_are_decreasing(13)},
      {"plan list offset beyond the field", as<SessionPlanEvent>(),
       Wire().u32(13).u8(0).u64(0).u32(8).u32(30), E::offset_out_of_bounds(30)},
      {"bad plan entry fails the plan", as<SessionPlanEvent>(),
       Wire().u32(13).u8(0).u64(0).u32(4).u32(11).u32(12).u32(12),
       E::offset_into_fixed_portion(11)},
      {"plan is_update 2", as<SessionPlanEvent>(), Wire().u32(13).u8(2).u64(0),
       E::boolean_out_of_range(2)},
      {"tool use status 3", as<SessionToolUseEvent>(), Wire().u32(21).u32(21).u32(21).u8(3).u64(0),
       E::union_selector_invalid(3)},
      {"tool result status 3", as<SessionToolResultEvent>(),
       Wire().u32(33).u32(33).u32(33).u8(3).u32(0).u32(33).u32(34).u64(0).raw({0, 0}),
       E::union_selector_invalid(3)},
      {"question kind 4", as<SessionAgentQuestionEvent>(),
       Wire().u32(21).u8(4).u32(21).u32(21).u64(0), E::union_selector_invalid(4)},
      {"context injection kind 4", as<SessionContextInjectionEvent>(),
       Wire().u8(4).u32(17).u32(18).u64(0).u8(0), E::union_selector_invalid(4)},
      {"diff flag 2", as<SessionDiffEvent>(),
       Wire()
           .u32(45)
           .u32(45)
           .u32(46)
           .u32(47)
           .u32(48)
           .u32(49)
           .u32(50)
           .u32(51)
           .u8(2)
           .u32(52)
           .u64(0)
           .raw({0, 0, 0, 0, 0, 0, 0, 0}),
       E::boolean_out_of_range(2)},
      {"link target flag_b 2", as<link_map::LinkTarget>(),
       Wire().u32(15).raw({0, 2, 0}).u32(0).u32(0), E::boolean_out_of_range(2)},
      {"link span with a bad target", as<link_map::LinkSpan>(),
       Wire().u8(0).u32(0).u32(0).u32(0).u64(0).u32(25).u32(4).u32(15).raw({0, 0, 3}).u32(0).u32(0),
       E::boolean_out_of_range(3)},
      {"modality phase 4", as<ModalityTokenUsage>(), Wire().u8(4).u32(13).u64(0),
       E::union_selector_invalid(4)},
      {"participant kind 6", as<ParticipantKind>(), Wire().u8(6), E::union_selector_invalid(6)},
      {"participant kind empty", as<ParticipantKind>(), {}, E::out_of_bounds_byte(0)},
      {"llm request capture selector 2", as<SessionLlmRequestEvent>(),
       Wire().u32(34).u32(0).u32(34).u8(0).u32(34).u32(35).u8(0).u64(0).u32(36).raw({0, 0, 2}),
       E::union_selector_invalid(2)},
      {"llm request usage with source 7", as<SessionLlmRequestEvent>(),
       [] {
         // A valid usage record of 100 bytes, again with just its source spoiled.
         qv_ssz::Bytes usage = qv_ssz::encode(TokenUsage{});
         usage[0] = 7;
         // Usage starts at 34 and takes the selector and 100 bytes, so the absent account lies at
         // 135 and the absent capture at 136. The outer record is well formed, and the error of
         // the nested one must come through unchanged.
         return Wire()
             .u32(34)
             .u32(0)
             .u32(34)
             .u8(0)
             .u32(34)
             .u32(35 + static_cast<std::uint32_t>(usage.size()))
             .u8(0)
             .u64(0)
             .u32(36 + static_cast<std::uint32_t>(usage.size()))
             .u8(1)
             .append(usage)
             .raw({0, 0})
             .bytes();
       }(),
       E::union_selector_invalid(7)},
      {"llm request has_tool_calls 2", as<SessionLlmRequestEvent>(),
       Wire().u32(34).u32(0).u32(34).u8(2).u32(34).u32(35).u8(0).u64(0).u32(36).raw({0, 0, 0}),
       E::boolean_out_of_range(2)},
      {"cache report number with 7 bytes", as<SessionAgentCacheReportEvent>(),
       Wire().u8(0).u32(21).u32(29).u32(30).u64(0).u8(1).raw({1, 2, 3, 4, 5, 6, 7}).raw({0, 0}),
       E::invalid_byte_length(7, 8)},
      {"proxy silence flag 2", as<SessionProxySilenceEvent>(),
       Wire().u32(49).u32(49).u32(49).u32(49).u32(49).u32(49).u64(0).u64(0).u8(2).u64(0),
       E::boolean_out_of_range(2)},
  };
}

// Adds nothing to the GoogleTest base; it ties the rows to the test below.
class MalformedInput : public ::testing::TestWithParam<Case> {};

TEST_P(MalformedInput, IsRefusedWithItsError) {
  const Case& c = GetParam();
  const std::optional<DecodeError> error = c.decode(c.bytes);
  // Ends the test when the bytes were accepted, since the next line reads the error.
  ASSERT_TRUE(error.has_value()) << "decoded without error";
  // Compares the whole error, not just its kind, so the numbers in the table count too. Both texts
  // are printed on a mismatch.
  EXPECT_EQ(*error, c.expected) << qv_ssz::to_string(*error) << " instead of "
                                << qv_ssz::to_string(c.expected);
}

// GoogleTest evaluates the table while registering tests, before any test body runs, so the encode
// calls in the rows run then as well. The generator keeps its own copy of the rows.
INSTANTIATE_TEST_SUITE_P(Table, MalformedInput, ::testing::ValuesIn(cases()),
                         qv_testkit::NameFromLabel{});

TEST(BooleanError, TextNamesTheByte) {
  // The message is compared as text, so its wording and the decimal form of the byte are fixed by
  // this test.
  EXPECT_EQ(DecodeError::boolean_out_of_range(2).message, "Out-of-range for boolean: 2");
}

TEST(DecodeErrorClasses, FollowTheRecordConventions) {
  using C = qv_ssz::DecodeErrorClass;
  using K = qv_ssz::DecodeErrorKind;
  // Several kinds share a class: a wrong total length and a list too short for its first offset
  // both count as wrong_length.
  EXPECT_EQ(qv_ssz::error_class(K::invalid_byte_length), C::wrong_length);
  EXPECT_EQ(qv_ssz::error_class(K::invalid_length_prefix), C::wrong_length);
  // An offset past the end of the fixed part and one inside it are different errors but fall into
  // the same class.
  EXPECT_EQ(qv_ssz::error_class(K::offset_skips_variable_bytes), C::bad_offset);
  EXPECT_EQ(qv_ssz::error_class(K::offset_into_fixed_portion), C::bad_offset);
  // A bad header size is kept apart from bad_offset, although the header size is read from the
  // list's first offset.
  EXPECT_EQ(qv_ssz::error_class(K::invalid_list_fixed_bytes_len), C::bad_list_header);
  // This class also takes in enumeration values out of range, because they are reported with the
  // selector error.
  EXPECT_EQ(qv_ssz::error_class(K::union_selector_invalid), C::bad_selector);
  EXPECT_EQ(qv_ssz::error_class(K::bytes_invalid), C::bad_bytes);
}

}  // namespace
}  // namespace qv_rest_api_contract::types
