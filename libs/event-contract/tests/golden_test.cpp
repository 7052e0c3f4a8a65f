// Byte-exact encodings of representative records of each shape: fixed-size,
// all optionals absent and present, empty and non-empty byte strings, nested
// records and lists.

#include <gtest/gtest.h>

#include <memory>

#include "qv_rest_api_contract/link_map/link_span.hpp"
#include "qv_rest_api_contract/types/agent_activity_events.hpp"
#include "qv_rest_api_contract/types/lifecycle_events.hpp"
#include "qv_rest_api_contract/types/model_request_events.hpp"
#include "qv_rest_api_contract/types/token_usage.hpp"
#include "wire.hpp"

namespace qv_rest_api_contract::types {
namespace {

using link_map::LinkSpan;
using link_map::LinkTarget;
using testing::bytes_of;
using testing::Wire;

// Checks both directions, so a record and its bytes must map to each other exactly. A wrong
// encoding is reported and the decoding still runs. The ASSERT leaves only this helper, not the
// calling test, and keeps the line after it from reading a value that is not there.
template <class Record>
void expect_golden(const Record& record, const qv_ssz::Bytes& wire) {
  EXPECT_EQ(qv_ssz::encode(record), wire) << debug_string(record);
  const auto decoded = qv_ssz::decode<Record>(wire);
  ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
  EXPECT_EQ(*decoded, record);
}

TEST(GoldenBytes, FixedSizeStatusAndEnd) {
  expect_golden(SessionStatusEvent{TaskState{12}, 0x0102030405060708},
                Wire().u8(12).u64(0x0102030405060708));
  expect_golden(SessionEndedEvent{SessionOutcome{2}, 1}, Wire().u8(2).u64(1));
  // One byte of status and 8 of ts, with no offsets because neither field varies in size.
  EXPECT_EQ(qv_ssz::Codec<SessionStatusEvent>::fixed_size, 9u);
}

TEST(GoldenBytes, ErrorMessageRunsToTheEnd) {
  // The fixed part is one offset and ts, 4 + 8 = 12, so the message starts at 12. No length is
  // stored for it; the end of the input ends it.
  const Wire wire = Wire().u32(12).u64(5).text("oops");
  expect_golden(SessionErrorEvent{bytes_of("oops"), 5}, wire);
  // Bytes after the start of the last variable field belong to it.
  const auto longer = qv_ssz::decode<SessionErrorEvent>(Wire(wire).text("!!"));
  // Decoding alone is checked, with the two extra bytes joining the message.
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->message, bytes_of("oops!!"));
}

TEST(GoldenBytes, OptionalByteStringsAbsentAndPresent) {
  // Three offsets and ts make 20 bytes, and each absent field takes one byte, at 20, 21 and 22.
  expect_golden(SessionStartedEvent{{}, {}, {}, 9},
                Wire().u32(20).u32(21).u32(22).u64(9).raw({0, 0, 0}));
  // "ab" needs the selector and 2 bytes, moving the next offset from 20 to 23. The present empty
  // string is just its selector, so the third field starts at 24.
  expect_golden(SessionStartedEvent{bytes_of("ab"), bytes_of(""), bytes_of("p"), 9},
                Wire().u32(20).u32(23).u32(24).u64(9).u8(1).text("ab").u8(1).u8(1).text("p"));
}

TEST(GoldenBytes, OptionalFieldReadingRules) {
  // Absent is the single byte 0; bytes after it are ignored.
  const auto absent =
      qv_ssz::decode<SessionThoughtEvent>(Wire().u32(16).u32(17).u64(1).text("t").raw({0, 7, 7}));
  // These bytes decode but do not round-trip, since encoding would write the absent field without
  // the two trailing bytes. That is why expect_golden is not used here.
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, (SessionThoughtEvent{bytes_of("t"), std::nullopt, 1}));
  // The selector 1 alone is a present, empty byte string.
  expect_golden(SessionThoughtEvent{{}, Bytes{}, 1}, Wire().u32(16).u32(16).u64(1).u8(1));
}

TEST(GoldenBytes, AwaitingInputKindPutsTsBeforeTheEnumeration) {
  // The offset comes first, then ts, then the one-byte kind: 4 + 8 + 1 = 13, where the text
  // starts.
  expect_golden(SessionAwaitingInputKindEvent{bytes_of("t"), 7, AwaitedInputKind{2}},
                Wire().u32(13).u64(7).u8(2).text("t"));
}

TEST(GoldenBytes, LogEventWithAndWithoutToolExecution) {
  // The fixed part is 1 + 4 + 4 + 8 = 17 bytes. "hi" occupies 17 and 18, which puts the absent
  // field at 19.
  expect_golden(SessionLogEvent{LogLevel{3}, bytes_of("hi"), {}, 4},
                Wire().u8(3).u32(17).u32(19).u64(4).text("hi").u8(0));
  expect_golden(SessionLogEvent{LogLevel{0}, {}, bytes_of("x"), 4},
                Wire().u8(0).u32(17).u32(17).u64(4).u8(1).text("x"));
}

TEST(GoldenBytes, TokenUsageWithEverythingAbsentIs100Bytes) {
  Wire wire;
  wire.u8(0);
  // The fixed part is 1 byte of source, 18 counter offsets and 2 more offsets, 1 + 72 + 8 = 81.
  // Each absent counter takes one byte, so their offsets run from 81 to 98.
  for (std::uint32_t counter = 0; counter < 18; ++counter) {
    wire.u32(81 + counter);
  }
  // The empty modality list starts at 99 and takes nothing, so the raw usage text starts at 99
  // too.
  wire.u32(99).u32(99);
  for (int counter = 0; counter < 18; ++counter) {
    wire.u8(0);
  }
  // The absent raw usage text, the hundredth byte.
  wire.u8(0);
  ASSERT_EQ(wire.bytes().size(), 100u);
  expect_golden(TokenUsage{}, wire);
}

TEST(GoldenBytes, TokenUsageWithCountsModalitiesAndReport) {
  TokenUsage usage;
  usage.source = TokenUsageSource{4};
  usage.input_tokens = 10;
  // The last of the 18 counters, so a present value at each end of the run moves the offsets after
  // it.
  usage.server_web_search_requests = 0x0102;
  usage.modality_details = {{TokenPhase{1}, bytes_of("text"), 5}, {TokenPhase{3}, {}, 0}};
  usage.raw_provider_usage_json = bytes_of("{}");

  Wire wire;
  wire.u8(4).u32(81);  // input_tokens: 9 bytes
  // The first counter fills 81 to 89, so counter 1 starts at 90 and counter 16 at 105.
  for (std::uint32_t counter = 1; counter < 17; ++counter) {
    wire.u32(90 + counter - 1);  // absent: 1 byte each
  }
  wire.u32(106);  // server_web_search_requests: 9 bytes
  wire.u32(115);  // modality_details: 8 + 17 + 13 bytes
  wire.u32(153);  // raw_provider_usage_json
  wire.u8(1).u64(10);
  for (int counter = 1; counter < 17; ++counter) {
    wire.u8(0);
  }
  wire.u8(1).u64(0x0102);
  // Offsets inside the list count from its own start: 8 bytes of header for two entries, then the
  // second at 8 + 17 = 25.
  wire.u32(8).u32(25);
  // An entry has 1 + 4 + 8 = 13 fixed bytes, so its text offset is 13 wherever the entry lies.
  // With "text" it is 17 bytes long, and the next, with an empty text, 13.
  wire.u8(1).u32(13).u64(5).text("text");
  wire.u8(3).u32(13).u64(0);
  wire.u8(1).text("{}");
  expect_golden(usage, wire);
}

TEST(GoldenBytes, PlanWithoutAndWithEntries) {
  // An empty list writes no header, which leaves just the 13 fixed bytes.
  expect_golden(SessionPlanEvent{{}, false, 1}, Wire().u32(13).u8(0).u64(1));
  // The 4 after ts is the list header for one entry. The entry has three offsets, 12 bytes; "a"
  // moves the second to 13, and the empty second field leaves the third at 13 as well.
  expect_golden(SessionPlanEvent{{{bytes_of("a"), {}, bytes_of("x")}}, true, 2},
                Wire().u32(13).u8(1).u64(2).u32(4).u32(12).u32(13).u32(13).text("a").text("x"));
}

TEST(GoldenBytes, LinkSpanWithoutAndWithTargets) {
  // The fixed part is 1 + 3 * 4 + 8 + 4 = 25 bytes, with the offset of the targets last.
  expect_golden(LinkSpan{255, 1, 2, 3, 4, {}}, Wire().u8(255).u32(1).u32(2).u32(3).u64(4).u32(25));
  expect_golden(LinkSpan{0, 1, 2, 3, 4, {LinkTarget{bytes_of("t"), true, false, true, 7, 8}}},
                Wire()
                    .u8(0)
                    .u32(1)
                    .u32(2)
                    .u32(3)
                    .u64(4)
                    .u32(25)
                    .u32(4)
                    .u32(15)
                    .raw({1, 0, 1})
                    .u32(7)
                    .u32(8)
                    .text("t"));
}

TEST(GoldenBytes, FileReadOptionalNumbers) {
  // The empty text leaves the first two offsets equal at 20. The present number takes 1 + 4 bytes,
  // so the last field starts at 25.
  expect_golden(SessionFileReadEvent{{}, 0x01020304, {}, 1},
                Wire().u32(20).u32(20).u32(25).u64(1).u8(1).u32(0x01020304).u8(0));
}

TEST(GoldenBytes, DiffWithEveryOptionalAbsent) {
  // Nine offsets, the flag and ts give 36 + 1 + 8 = 45. "d" takes one byte, then the eight absent
  // fields start at 46 to 53. The flag lies between the eighth and ninth offsets.
  expect_golden(SessionDiffEvent{.text_a = bytes_of("d"), .flag = true, .ts = 3},
                Wire()
                    .u32(45)
                    .u32(46)
                    .u32(47)
                    .u32(48)
                    .u32(49)
                    .u32(50)
                    .u32(51)
                    .u32(52)
                    .u8(1)
                    .u32(53)
                    .u64(3)
                    .text("d")
                    .raw({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GoldenBytes, LlmRequestWithoutUsageAndCapture) {
  SessionLlmRequestEvent event;
  event.model = bytes_of("m");
  event.message_count = 2;
  event.has_tool_calls = true;
  event.ts = 3;
  // The fixed part has six... five variable fields at 4 bytes, a 4-byte count, two flags and ts:
  // 20 + 4 + 2 + 8 = 34. "m" ends at 35, where the empty summary and the absent usage both start.
  expect_golden(
      event, Wire().u32(34).u32(2).u32(35).u8(1).u32(35).u32(36).u8(0).u64(3).u32(37).text("m").raw(
                 {0, 0, 0}));
}

TEST(GoldenBytes, LlmRequestWithUsageAndEmptyCapture) {
  SessionLlmRequestEvent event;
  event.usage = std::make_shared<const TokenUsage>(TokenUsage{.source = TokenUsageSource{1}});
  event.serving_credential_account = bytes_of("acct");
  event.is_session_tied = true;
  event.capture = std::make_shared<const SessionLlmRequestCapture>();

  Wire wire;
  // Model and summary are empty, so usage starts at 34 as well. It takes 101 bytes, which puts the
  // account at 135, and the 5 bytes of the account put the capture at 140.
  wire.u32(34).u32(0).u32(34).u8(0).u32(34).u32(135).u8(1).u64(0).u32(140);
  wire.u8(1).append(qv_ssz::encode(*event.usage));  // 1 + 100 bytes
  wire.u8(1).text("acct");
  // The capture's offsets count from its own first byte after the selector, so they start at 20,
  // the size of its five offsets.
  wire.u8(1).u32(20).u32(21).u32(22).u32(23).u32(24).raw({0, 0, 0, 0, 0});
  expect_golden(event, wire);
  // Selector 1, offsets 20 and absent fields 5. A capture with nothing in it thus differs from an
  // absent one, which is a single byte.
  EXPECT_EQ(wire.bytes().size() - 140, 26u);
}

TEST(GoldenBytes, CopiesShareTheNestedRecords) {
  SessionLlmRequestEvent event;
  event.usage = std::make_shared<const TokenUsage>();
  const SessionLlmRequestEvent copy = event;
  // Copying an event copies the pointers, so both refer to one record, which the const element
  // type keeps from being changed through either.
  EXPECT_EQ(copy.usage.get(), event.usage.get());
  // Equality looks at the records, not at who holds them.
  SessionLlmRequestEvent other = event;
  other.usage = std::make_shared<const TokenUsage>();
  EXPECT_EQ(other, event);
  // A missing record is not equal to a default one, although all fields of the latter are absent.
  other.usage = nullptr;
  EXPECT_NE(other, event);
}

TEST(GoldenBytes, CacheReportWithNumbersAbsentIs24Bytes) {
  // The flag, three offsets and ts give 1 + 12 + 8 = 21, and three absent numbers bring it to 24.
  expect_golden(SessionAgentCacheReportEvent{false, {}, {}, {}, 9},
                Wire().u8(0).u32(21).u32(22).u32(23).u64(9).raw({0, 0, 0}));
  // The present 7 takes 9 bytes, from 22 to 30, so the last number starts at 31.
  expect_golden(SessionAgentCacheReportEvent{true, {}, 7, {}, 9},
                Wire().u8(1).u32(21).u32(22).u32(31).u64(9).u8(0).u8(1).u64(7).u8(0));
}

TEST(GoldenBytes, ProxySilenceWithEmptyTextsIs49Bytes) {
  // Six offsets, two 8-byte numbers, the flag and ts give 24 + 16 + 1 + 8 = 49. Empty texts add
  // nothing, so all six offsets are equal.
  expect_golden(SessionProxySilenceEvent{.number_a = 1, .number_b = 2, .flag = true, .ts = 3},
                Wire().u32(49).u32(49).u32(49).u32(49).u32(49).u32(49).u64(1).u64(2).u8(1).u64(3));
}

TEST(DebugForm, NamesFieldsAndShowsValues) {
  // The quotes and the line break in the message must come out escaped; the expected raw string
  // holds a backslash and an n, not a line break.
  const SessionLogEvent event{LogLevel{2}, bytes_of("disk \"full\"\n"), {}, 7};
  EXPECT_EQ(
      debug_string(event),
      R"(SessionLogEvent { level: 2, message: "disk \"full\"\n", tool_execution_id: None, ts: 7 })");
  SessionLlmRequestEvent request;
  request.capture = std::make_shared<const SessionLlmRequestCapture>(
      SessionLlmRequestCapture{.opt_text_b = Bytes{}});
  // Some("") against None keeps a present empty text apart from an absent one.
  EXPECT_EQ(
      debug_string(*request.capture),
      R"(SessionLlmRequestCapture { opt_text_a: None, opt_text_b: Some(""), opt_text_c: None, opt_text_d: None, opt_text_e: None })");
  EXPECT_EQ(
      debug_string(SessionPlanEvent{{{bytes_of("a"), {}, {}}}, true, 1}),
      R"(SessionPlanEvent { entries: [SessionPlanEntry { content: "a", priority: "", status: "" }], is_update: true, ts: 1 })");
}

TEST(DebugForm, SharedRecordsShowAsOptionalValues) {
  SessionLlmRequestEvent request;
  request.capture = std::make_shared<const SessionLlmRequestCapture>();
  // The pointers themselves do not show: a null one prints as None and a set one as Some around
  // the record.
  EXPECT_EQ(
      debug_string(request),
      R"(SessionLlmRequestEvent { model: "", message_count: 0, response_summary: "", has_tool_calls: false, usage: None, serving_credential_account: None, is_session_tied: false, ts: 0, capture: Some(SessionLlmRequestCapture { opt_text_a: None, opt_text_b: None, opt_text_c: None, opt_text_d: None, opt_text_e: None }) })");
}

}  // namespace
}  // namespace qv_rest_api_contract::types
