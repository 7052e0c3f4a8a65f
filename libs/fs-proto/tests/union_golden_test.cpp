// Whole messages, selector byte included, encode to the bytes peers expect and
// decode back to the same value.

#include <gtest/gtest.h>

#include <qv_ssz/debug.hpp>

#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"
#include "test_bytes.hpp"

namespace quorvelfs_proto::messages {
namespace {

using quorvelfs_proto_tests::hex;
using qv_ssz::bytes_of;

// One message and the exact bytes it must encode to, selector first; `what` only labels a failure.
template <class Message>
struct Golden {
  const char* what;
  Message message;
  Bytes bytes;
};

// Checks both directions against the written bytes instead of feeding the encoder's output to the
// decoder, so a layout mistake that both share still shows.
template <class Message>
void expect_goldens(std::span<const Golden<Message>> goldens) {
  for (const Golden<Message>& golden : goldens) {
    SCOPED_TRACE(golden.what);
    EXPECT_EQ(qv_ssz::encode(golden.message), golden.bytes);
    const auto decoded = qv_ssz::decode<Message>(golden.bytes);
    // A failed decode returns from the function here, since `*decoded` would hold no value; the
    // goldens after it are then not checked. The `EXPECT` mismatches let the loop go on.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, golden.message) << qv_ssz::debug_string(*decoded, qv_ssz::DebugBytes::text);
  }
}

// `head` is taken by value and grown in place, so the caller's bytes stay as they were.
Bytes concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// 32 bytes of text. The response golden depends on that length: its entry holds two four-byte
// offsets, 8 and 0x28, and 0x28 is 8 + 32, where the id ends and the absent name's 00 stands.
const Bytes snapshot_id = bytes_of("0123456789abcdef0123456789abcdef");

// Offsets are little-endian and count from the start of the container that holds them, not from
// the selector. In the branch delete, 08 and 08 put an empty tag before the body, whose own offset
// 5 skips itself and the flag: 1 + 8 + 5 + 16 = 30 bytes.
TEST(UnionGoldenTest, Requests) {
  const Golden<Request> goldens[] = {
      {"snapshot list with an empty tag", request::SnapshotList{}, hex("01")},
      {"snapshot list with tag ab", request::SnapshotList{bytes_of("ab")}, hex("01 61 62")},
      {"descriptor duplicate with tag t", request::FdDup{{bytes_of("t"), {3}}},
       hex("0a 08 00 00 00 03 00 00 00 74")},
      {"branch delete, 30 bytes", request::BranchDelete{{{}, {bytes_of("00000000000000ab"), true}}},
       hex("08 08 00 00 00 08 00 00 00 05 00 00 00 01"
           "30 30 30 30 30 30 30 30 30 30 30 30 30 30 61 62")},
      {"snapshot create with nothing set", request::SnapshotCreate{},
       hex("00 08 00 00 00 08 00 00 00 08 00 00 00 09 00 00 00 00 00")},
      {"file op 2, 18 bytes", request::Fs{{{}, fs_request::FsOp2{{1}}}},
       hex("68 08 00 00 00 08 00 00 00 02 01 00 00 00 00 00 00 00")},
      {"daemon-state filesystems without a tag, 13 bytes", request::DaemonStateFilesystems{{7, 9}},
       hex("5e 07 00 00 00 00 00 00 00 09 00 00 00")},
      {"daemon-state stats without a tag", request::DaemonStateStats{{bytes_of("x")}},
       hex("5d 04 00 00 00 78")},
  };
  // The message type is spelled out because it can't be deduced from an array passed where a span
  // is expected.
  expect_goldens<Request>(goldens);
}

// In the decode error, the second offset 0x18 is 8 + 16, just past the message text; there 01
// marks the code as present and 16 00 00 00 is 22.
TEST(UnionGoldenTest, Responses) {
  const Golden<Response> goldens[] = {
      {"decode error, 30 bytes", response::Error{{bytes_of("SSZ decode error"), 22}},
       hex("5d 08 00 00 00 18 00 00 00"
           "53 53 5a 20 64 65 63 6f 64 65 20 65 72 72 6f 72"
           "01 16 00 00 00")},
      {"snapshot list with one unnamed entry",
       response::SnapshotList{{{{snapshot_id, std::nullopt}}}},
       concat(hex("01 04 00 00 00 04 00 00 00 08 00 00 00 28 00 00 00"),
              concat(snapshot_id, hex("00")))},
      {"daemon state holding stats",
       response::DaemonState{{daemon_state::Stats{{1, 2, 3, 0x1122334455667788}}}},
       hex("5c 04 00 00 00 01 01 00 00 00 02 00 00 00 03 00 00 00"
           "88 77 66 55 44 33 22 11")},
      {"directory close", response::DirClose{}, hex("0d")},
      {"empty at 94, where requests ask for filesystems", response::Empty94{}, hex("5e")},
      {"windows open at 97", response::FdOpenWindows{{1, 2, 3, 4, 5}},
       hex("61 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00"
           "04 00 00 00 00 00 00 00 05")},
  };
  expect_goldens<Response>(goldens);
}

TEST(UnionGoldenTest, EveryEmptyResponseIsItsSelectorAlone) {
  std::size_t empty_variants = 0;
  // The index pack expands to one immediately called lambda per table entry, so `if constexpr`
  // picks the variants without a payload at compile time.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using Variant = ResponseAlternatives::at<I>;
          if constexpr (std::same_as<typename Variant::payload_type, qv_ssz::Unit>) {
            ++empty_variants;
            EXPECT_EQ(qv_ssz::encode(Response(Variant{})), Bytes{Variant::ssz_selector})
                << Variant::ssz_name;
          }
        }(),
        ...);
  }
  (std::make_index_sequence<ResponseAlternatives::count>{});
  // Without this the test would pass with nothing checked if no variant had a `Unit` payload.
  EXPECT_GT(empty_variants, 0u);
}

// A variant without a payload prints as its bare name, with no parentheses, and a present option
// prints as `Some(...)`.
TEST(UnionGoldenTest, DebugFormNamesTheVariantAndItsPayload) {
  EXPECT_EQ(
      qv_ssz::debug_string(Request(request::FdDup{{bytes_of("t"), {3}}}), qv_ssz::DebugBytes::text),
      "FdDup(Tagged { tag: \"t\", payload: FdDupRequest { number_a: 3 } })");
  EXPECT_EQ(qv_ssz::debug_string(Request(request::SnapshotList{bytes_of("ab")}),
                                 qv_ssz::DebugBytes::text),
            "SnapshotList(\"ab\")");
  EXPECT_EQ(qv_ssz::debug_string(Response(response::Empty94{})), "Empty94");
  EXPECT_EQ(qv_ssz::debug_string(Response(response::Error{{bytes_of("no"), 2}}),
                                 qv_ssz::DebugBytes::text),
            "Error(ErrorResponse { message: \"no\", code: Some(2) })");
}

}  // namespace
}  // namespace quorvelfs_proto::messages
