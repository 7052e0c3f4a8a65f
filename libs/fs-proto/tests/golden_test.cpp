// Payload records encode to the exact bytes peers expect, and those bytes decode
// back to the same value.

#include <gtest/gtest.h>

#include <qv_ssz/debug.hpp>

#include "quorvelfs_proto/records.hpp"
#include "test_bytes.hpp"

namespace quorvelfs_proto::messages {
namespace {

using quorvelfs_proto_tests::hex;

Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

template <class T>
void expect_golden(const T& value, const Bytes& bytes) {
  EXPECT_EQ(qv_ssz::encode(value), bytes);
  // Decodes the literal bytes rather than the encoder's output, so an error made alike in both
  // directions cannot cancel out.
  const auto decoded = qv_ssz::decode<T>(bytes);
  // Leaves the helper before a failed result is dereferenced; the calling test itself goes on.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, value) << qv_ssz::debug_string(*decoded, qv_ssz::DebugBytes::text);
}

TEST(GoldenTest, TaggedFixedPayloadPutsTheTagAfterThePayload) {
  // The tag offset 8 is 4 bytes for itself plus the 4-byte payload stored inline.
  expect_golden(Tagged<U32Record<"FdDup">>{to_bytes("t"), {3}}, hex("08 00 00 00 03 00 00 00 74"));
}

TEST(GoldenTest, TaggedBranchDeleteWithEmptyTag) {
  // Both offsets are 8 because the tag is empty. Offsets inside the payload restart at its own
  // first byte: text_a lies at 5, after its 4-byte offset and the flag.
  expect_golden(Tagged<BranchDeleteRequest>{{}, {to_bytes("00000000000000ab"), true}},
                hex("08 00 00 00 08 00 00 00 05 00 00 00 01"
                    "30 30 30 30 30 30 30 30 30 30 30 30 30 30 61 62"));
}

TEST(GoldenTest, ErrorResponseCarriesMessageAndPresentCode) {
  // The message has 16 bytes, so the code starts at 8 + 16 = 24, or 0x18, with selector 1 ahead of
  // the value 0x16.
  expect_golden(ErrorResponse{to_bytes("SSZ decode error"), 22},
                hex("08 00 00 00 18 00 00 00"
                    "53 53 5a 20 64 65 63 6f 64 65 20 65 72 72 6f 72"
                    "01 16 00 00 00"));
}

TEST(GoldenTest, EmptyErrorMessageHasBothOffsetsAtEight) {
  expect_golden(ErrorResponse{{}, 5}, hex("08 00 00 00 08 00 00 00 01 05 00 00 00"));
}

TEST(GoldenTest, SnapshotCreateRequestWithBothFieldsAbsent) {
  // The first absent option still takes a selector byte, which moves the second from 8 to 9.
  expect_golden(SnapshotCreateRequest{}, hex("08 00 00 00 09 00 00 00 00 00"));
}

TEST(GoldenTest, SnapshotListWithOneUnnamedEntry) {
  const Bytes id = to_bytes("0123456789abcdef0123456789abcdef");
  // The four words are the offset of the list, the offset of its only entry, and within that entry
  // the id at 8 and the name at 8 + 32 = 40, or 0x28.
  Bytes expected = hex("04 00 00 00 04 00 00 00 08 00 00 00 28 00 00 00");
  expected.insert(expected.end(), id.begin(), id.end());
  // Selector of the absent name, giving 16 + 32 + 1 = 49 bytes.
  expected.push_back(0);
  ASSERT_EQ(expected.size(), 49u);
  expect_golden(SnapshotListResponse{{{id, std::nullopt}}}, expected);
}

TEST(GoldenTest, TaggedFileOpTwo) {
  // The union is one selector byte, 2, directly followed by the 8-byte operand.
  expect_golden(Tagged<FsRequest>{{}, fs_request::FsOp2{{1}}},
                hex("08 00 00 00 08 00 00 00 02 01 00 00 00 00 00 00 00"));
}

TEST(GoldenTest, DaemonStateWrapperHoldingStats) {
  expect_golden(DaemonStateResponseWrapper{daemon_state::Stats{{1, 2, 3, 0x1122334455667788}}},
                hex("04 00 00 00 01 01 00 00 00 02 00 00 00 03 00 00 00"
                    "88 77 66 55 44 33 22 11"));
}

TEST(GoldenTest, DrainedEventsFollowTheListOffsetBackToBack) {
  const SynthesizedKevent first{1, 2, 3, 4, 5, 6};
  const SynthesizedKevent second{7, 8, 9, 10, 11, 12};
  const Bytes encoded = qv_ssz::encode(WatchDrainEventsResponse{{first, second}});
  ASSERT_EQ(encoded.size(), 68u);
  // Covers the list offset and the first event, 4 + 32 bytes; the decode below checks the second
  // event.
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 36),
            hex("04 00 00 00"
                "01 00 00 00 00 00 00 00 02 00 03 00 04 00 00 00"
                "05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00"));
  EXPECT_EQ(qv_ssz::decode<WatchDrainEventsResponse>(encoded),
            (WatchDrainEventsResponse{{first, second}}));
}

TEST(GoldenTest, LstatWithoutWindowsMetadataEndsInAbsentOption) {
  // The fixed part ends with the option's offset, 0x68 = 104, so the selector 0 is the 105th and
  // last byte.
  const Bytes encoded = qv_ssz::encode(LstatResponse{StatData{.ino = 5}, 7, std::nullopt});
  ASSERT_EQ(encoded.size(), 104 + 1u);
  EXPECT_EQ(Bytes(encoded.end() - 5, encoded.end()), hex("68 00 00 00 00"));
}

TEST(GoldenTest, EmptyNameListIsItsOffsetAlone) {
  expect_golden(ListxattrResponse{}, hex("04 00 00 00"));
}

TEST(DebugFormTest, NamesTheRecordAndItsFields) {
  EXPECT_EQ(qv_ssz::debug_string(Tagged<BranchDeleteRequest>{to_bytes("t"), {to_bytes("ab"), true}},
                                 qv_ssz::DebugBytes::text),
            "Tagged { tag: \"t\", payload: BranchDeleteRequest { text_a: \"ab\", flag: true } }");
  // An alternative without fields prints as its bare name, with no braces.
  EXPECT_EQ(qv_ssz::debug_string(FsResponse{fs_response::FsReply5{}}), "FsReply5");
}

}  // namespace
}  // namespace quorvelfs_proto::messages
