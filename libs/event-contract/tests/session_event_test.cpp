// The session-event union: selectors, golden bytes per payload shape, shared
// records under distinct selectors, and the union's own errors.

#include "qv_rest_api_contract/types/session_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "random_record.hpp"
#include "wire.hpp"

namespace qv_rest_api_contract::types {
namespace {

using qv_ssz::DecodeError;
using testing::bytes_of;
using testing::RandomFiller;
using testing::Shape;
using testing::Wire;

// Valid selectors run from 0 to kSelectors - 1, because the tests expect a selector to equal the
// position of its alternative in the variant.
constexpr std::size_t kSelectors = std::variant_size_v<SessionEvent>;

// A random event of the variant at `index`.
template <std::size_t... I>
SessionEvent make_event(std::size_t index, RandomFiller& filler, std::index_sequence<I...>) {
  // The fold turns a runtime index into a compile-time one. For index 2, I = 0 and I = 1 yield
  // false, I = 2 assigns the event and yields true, and || skips the rest, so the filler is
  // advanced for one payload only. An index past the last alternative matches nothing and leaves
  // the default event, which is alternative 0.
  SessionEvent event;
  ((index == I
        ? (event =
               SessionEvent{
                   std::in_place_index<I>,
                   std::variant_alternative_t<I, SessionEvent>{filler.make<
                       typename std::variant_alternative_t<I, SessionEvent>::payload_type>()}},
           true)
        : false) ||
   ...);
  return event;
}
// Supplies the index list for the overload above. The filler is taken by reference, so successive
// calls carry on with its random stream instead of starting it again.
SessionEvent make_event(std::size_t index, RandomFiller& filler) {
  return make_event(index, filler, std::make_index_sequence<kSelectors>{});
}

TEST(SessionEventUnion, EverySelectorIsTheRecordBehindItsSelectorByte) {
  for (const Shape shape : {Shape::empty, Shape::full, Shape::random}) {
    // The shape's own number serves as the seed: 0 for random, 1 for empty, 2 for full. One filler
    // serves all selectors, so the record built for a selector also depends on the draws made for
    // those before it.
    RandomFiller filler(static_cast<std::uint64_t>(shape), shape);
    for (std::size_t selector = 0; selector < kSelectors; ++selector) {
      const SessionEvent event = make_event(selector, filler);
      ASSERT_EQ(qv_ssz::selector_of(event), selector);
      const qv_ssz::Bytes bytes = qv_ssz::encode(event);
      // Stops the test here on an empty buffer, since the next check reads bytes[0].
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes[0], selector);
      // Encodes the record alone, without its alternative, to show that the union adds one byte in
      // front and changes nothing after it. Offsets inside the payload therefore count from the
      // payload's start, not from the selector byte.
      const qv_ssz::Bytes payload = std::visit(
          [](const auto& alternative) { return qv_ssz::encode(alternative.value); }, event);
      EXPECT_EQ(qv_ssz::Bytes(bytes.begin() + 1, bytes.end()), payload) << debug_string(event);

      const auto decoded = qv_ssz::decode<SessionEvent>(bytes);
      ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
      EXPECT_EQ(decoded->index(), selector);
      EXPECT_EQ(*decoded, event);
    }
  }
}

// The expected bytes are spelled out by hand, so a layout change made alike in encoder and decoder
// fails here although a round trip would still pass. In the Error case, selector 2 is followed by
// offset 12, which is the 4-byte offset itself plus the 8-byte integer, then by the integer 1 and
// the text.
TEST(SessionEventUnion, GoldenBytes) {
  struct Golden {
    SessionEvent event;
    qv_ssz::Bytes bytes;
  };
  // Equal neighbouring offsets mean an empty field: SubAgentSecond has "a" at 20, nothing at 21
  // and "e" at 21. An optional is a byte 0 when absent, or a byte 1 and its value, so FleetHost's
  // present u32 fills 41 to 45 and the next field starts at 46. A list of byte strings has its own
  // offsets: in FleetFence, 8 and 9 precede "abc", which makes 11 bytes from 28 and puts the next
  // field at 39.
  const Golden goldens[] = {
      {event::Status{{TaskState{3}, 0x0102}}, Wire().u8(0).u8(3).u64(0x0102)},
      {event::Ended{{SessionOutcome{2}, 5}}, Wire().u8(23).u8(2).u64(5)},
      {event::Error{{bytes_of("no"), 1}}, Wire().u8(2).u32(12).u64(1).text("no")},
      {event::ErrorSecond{{bytes_of("no"), 1}}, Wire().u8(21).u32(12).u64(1).text("no")},
      {event::SubAgentSecond{{bytes_of("a"), {}, bytes_of("e"), 2}},
       Wire().u8(32).u32(20).u32(21).u32(21).u64(2).text("a").text("e")},
      {event::ActivityObservationThird{{{}, bytes_of("x"), 3}},
       Wire().u8(43).u32(16).u32(16).u64(3).text("x")},
      {event::DispatcherRestarted{{{}, 9, 4}}, Wire().u8(26).u32(16).u32(9).u64(4)},
      {event::LlmTrafficCapReached{{1, 2, bytes_of("t"), 3}},
       Wire().u8(39).u64(1).u64(2).u32(28).u64(3).text("t")},
      {event::ProxyCredentialRotated{{bytes_of("a"), bytes_of("b"), {}, 0xBEEF, 1}},
       Wire().u8(24).u32(22).u32(23).u32(24).u16(0xBEEF).u64(1).text("a").text("b")},
      {event::RepoInventorySample{{{}, {}, 1, 2, 7, 3}},
       Wire().u8(46).u32(36).u32(36).u64(1).u64(2).u32(36).u64(3).u8(1).u64(7)},
      {event::FleetFence{{{}, {}, {bytes_of("a"), bytes_of("bc")}, {}, {}, 1}},
       Wire().u8(18).u32(28).u32(28).u32(28).u32(39).u32(40).u64(1).u32(8).u32(9).text("abc").raw(
           {0, 0})},
      {event::LinkSpans{{255, {}, 6}}, Wire().u8(33).u8(255).u32(13).u64(6)},
      {event::Participant{{bytes_of("p"),
                           ParticipantKind{5},
                           {},
                           {},
                           ParticipantCodeA{1},
                           ParticipantCodeB{3},
                           {},
                           {},
                           {},
                           8}},
       Wire()
           .u8(30)
           .u32(35)
           .u8(5)
           .u32(36)
           .u32(36)
           .u8(1)
           .u8(3)
           .u32(37)
           .u32(38)
           .u32(39)
           .u64(8)
           .text("p")
           .raw({0, 0, 0, 0})},
      {event::FleetHost{{{}, {}, {}, {}, 0x01020304, {}, {}, {}, 1}}, Wire()
                                                                          .u8(19)
                                                                          .u32(40)
                                                                          .u32(40)
                                                                          .u32(40)
                                                                          .u32(40)
                                                                          .u32(41)
                                                                          .u32(46)
                                                                          .u32(47)
                                                                          .u32(48)
                                                                          .u64(1)
                                                                          .u8(0)
                                                                          .u8(1)
                                                                          .u32(0x01020304)
                                                                          .raw({0, 0, 0})},
  };
  for (const Golden& golden : goldens) {
    EXPECT_EQ(qv_ssz::encode(golden.event), golden.bytes) << golden.event;
    // Decodes the handwritten bytes, not the encoder's output, so the decoder is checked even when
    // the encoder check above has failed.
    const auto decoded = qv_ssz::decode<SessionEvent>(golden.bytes);
    ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
    EXPECT_EQ(*decoded, golden.event);
  }
}

// Several selectors can carry the same record type, and then the first byte is all that tells them
// apart on the wire. The payload is encoded once and put behind each selector in turn.
TEST(SessionEventUnion, SharedRecordsKeepTheirSelector) {
  const SessionActivityObservationEvent record{bytes_of("a"), bytes_of("b"), 1};
  const qv_ssz::Bytes payload = qv_ssz::encode(record);
  for (const std::uint8_t selector : {27, 35, 43}) {
    qv_ssz::Bytes bytes{selector};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    const auto decoded = qv_ssz::decode<SessionEvent>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(qv_ssz::selector_of(*decoded), selector);
    EXPECT_EQ(qv_ssz::encode(*decoded), bytes);
  }
  // std::variant compares the index before the value, so two default payloads under different
  // selectors are unequal.
  EXPECT_NE(SessionEvent{event::Error{}}, SessionEvent{event::ErrorSecond{}});
}

TEST(SessionEventUnion, UnionErrors) {
  struct Case {
    qv_ssz::Bytes bytes;
    DecodeError expected;
  };
  // Lengths in the expected errors leave out the selector byte: selector 0 with 10 payload bytes,
  // where 9 are needed, gives (10, 9). An enum byte out of range is reported as an invalid union
  // selector carrying that byte. In the last two cases the list starts at 28: a first offset of 6
  // is no multiple of 4 and is refused, while 12 announces three elements, whose offsets 12, 14,
  // 13 then step backwards.
  const Case cases[] = {
      {{}, DecodeError::out_of_bounds_byte(0)},
      {{50}, DecodeError::union_selector_invalid(50)},
      {{200, 0, 0}, DecodeError::union_selector_invalid(200)},
      {Wire().u8(0).u8(0).u64(0).u8(0), DecodeError::invalid_byte_length(10, 9)},
      {Wire().u8(0).u8(13).u64(0), DecodeError::union_selector_invalid(13)},
      {Wire().u8(23).u8(3).u64(0), DecodeError::union_selector_invalid(3)},
      {Wire().u8(23).u8(0), DecodeError::invalid_byte_length(1, 9)},
      // A record's own error comes back unchanged.
      {Wire().u8(45).u32(34).u32(34).u8(4).u64(0).u32(34).u8(0).u32(34).u64(0),
       DecodeError::union_selector_invalid(4)},
      {Wire().u8(45).u32(34).u32(34).u8(0).u64(0).u32(34).u8(3).u32(34).u64(0),
       DecodeError::union_selector_invalid(3)},
      {Wire().u8(47).u32(21).u8(5).u32(21).u32(21).u64(0), DecodeError::union_selector_invalid(5)},
      {Wire().u8(46).u32(36).u32(36).u64(0).u64(0).u32(36).u64(0).u8(1).raw({1, 2, 3, 4, 5, 6, 7}),
       DecodeError::invalid_byte_length(7, 8)},
      {Wire().u8(26).u32(16).u32(0).raw({0, 0, 0}), DecodeError::invalid_byte_length(11, 16)},
      {Wire().u8(12).u8(3).u32(25).u32(26).u32(27).u32(28).u64(0).raw({0, 0, 0, 0}),
       DecodeError::union_selector_invalid(3)},
      {Wire().u8(30).u32(35).u8(6).u32(35).u32(35).u8(0).u8(0).u32(36).u32(37).u32(38).u64(0).raw(
           {0, 0, 0, 0}),
       DecodeError::union_selector_invalid(6)},
      {Wire().u8(30).u32(35).u8(0).u32(35).u32(35).u8(2).u8(0).u32(36).u32(37).u32(38).u64(0).raw(
           {0, 0, 0, 0}),
       DecodeError::union_selector_invalid(2)},
      {Wire().u8(18).u32(28).u32(28).u32(28).u32(36).u32(37).u64(0).u32(6).u32(8).raw({0, 0}),
       DecodeError::invalid_list_fixed_bytes_len(6)},
      {Wire()
           .u8(18)
           .u32(28)
           .u32(28)
           .u32(28)
           .u32(44)
           .u32(45)
           .u64(0)
           .u32(12)
           .u32(14)
           .u32(13)
           .raw({1, 2, 3, 4})
           .raw({0, 0}),
       DecodeError::offsets_are_decreasing(13)},
  };
  for (const Case& c : cases) {
    const auto decoded = qv_ssz::decode<SessionEvent>(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << ::testing::PrintToString(c.bytes);
    // Compares the whole error with its numbers, where the truncation test for single records
    // compares the class alone.
    EXPECT_EQ(decoded.error(), c.expected)
        << qv_ssz::to_string(decoded.error()) << " instead of " << qv_ssz::to_string(c.expected)
        << " for " << ::testing::PrintToString(c.bytes);
  }
}

TEST(SessionEventUnion, DebugFormNamesTheVariant) {
  const SessionEvent event{event::ErrorSecond{{bytes_of("boom"), 2}}};
  // The variant name comes from the alternative, while the record inside prints its own type name,
  // so events that share a record stay distinct in logs.
  EXPECT_EQ(variant_name(event), "ErrorSecond");
  EXPECT_EQ(debug_string(event), R"(ErrorSecond(SessionErrorEvent { message: "boom", ts: 2 }))");
}

}  // namespace
}  // namespace qv_rest_api_contract::types
