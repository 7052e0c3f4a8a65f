/*
 * Pins the wire form of every request to bytes written out by hand. golden_requests() pairs each
 * alternative of the Request union with its body, and the tests run that one table through the
 * encoder, the decoder, the legacy check and random mutation. A body is one selector byte followed
 * by the SSZ encoding of the chosen alternative, with little-endian numbers and 4-byte offsets to
 * the variable fields. Offsets count from the start of the container that holds them, so the
 * selector is not included and nested containers start again from zero. A separate table holds
 * malformed bodies with the error each must give.
 */
#include "qv_fs_snapshots_daemon/request.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

using testing::hex;
using testing::text;
using testing::to_hex;
using testing::operator+;

ZfsResourceIdentity sample_identity() {
  return {text("o"), text("b"), text("l"), 1, text("ephemeral-workspace")};
}
// Its encoding: four offsets around the expiry, then the texts.
ByteString sample_identity_bytes() {
  // The fixed part is 24 bytes (0x18): four 4-byte offsets and one 8-byte integer. The first text
  // therefore starts at 24, and the one-letter texts put the next ones at 25, 26 and 27 (0x1b).
  return hex("18000000 19000000 1a000000 0100000000000000 1b000000") + text("obl") +
         text("ephemeral-workspace");
}

ZfsExactResourcePolicy sample_exact_policy() {
  return {text("o"), text("b"), text("l"), text("retained-snapshot")};
}
ByteString sample_exact_policy_bytes() {
  // Without the expiry the fixed part is just four offsets, 16 bytes, so the texts start at 0x10,
  // 0x11, 0x12 and 0x13.
  return hex("10000000 11000000 12000000 13000000") + text("obl") + text("retained-snapshot");
}

QuorvelFsInterposeMountRequest sample_interpose() {
  return {text("/r"), 1, 2, 3};
}
ByteString sample_interpose_bytes() {
  // One offset and three 4-byte integers make 16 bytes, so the path starts at 0x10. The three
  // different numbers would show a swapped field.
  return hex("10000000 01000000 02000000 03000000") + text("/r");
}

// A request and its complete body, selector byte included.
struct GoldenRequest {
  Request request;
  ByteString body;
};

std::vector<GoldenRequest> golden_requests() {
  using namespace request;
  // The flags alternate, so swapping two neighbours changes the bytes. Seven 4-byte slots (the
  // four flags share one) give a fixed part of 28. The mount point fills 28 and 29, the backstore
  // takes five bytes from 30 (selector 2, then 1024 in four bytes), and the mode follows at 35.
  QuorvelFsFuseMountRequest fuse{
      .mount_point = text("/m"),
      .uid = 501,
      .gid = 20,
      .allow_other = true,
      .allow_root = false,
      .auto_unmount = true,
      .writeback_cache = false,
      .mount_timeout_ms = 5000,
      .backstore = RamDiskBackstore{{1024}},
      .materialization_mode = EagerMaterialization{},
  };
  // Fields not set here keep their defaults, and the empty variable ones share the end offset 79.
  // The argv list is one offset plus "sh", 6 bytes, so env starts at 60 + 6 = 66. The env list is
  // one offset, a pair with two offsets and the letter A, 4 + 8 + 1 = 13 bytes, which ends at 79.
  MacosLaunchRequest launch;
  launch.argv = {text("sh")};
  launch.env = {{text("A"), text("")}};
  launch.uid = 501;
  launch.gid = 20;
  launch.allow_network = true;
  launch.mmap_exec_policy = 7;
  launch.stdio_mode = 2;
  launch.fd_count = 3;
  launch.apply_chroot = true;
  // The fixed part is 34 bytes (0x22). The argv list takes 6, so env starts at 40; being empty it
  // takes no room, and workdir has the same offset 40. The texts of 1, 1 and 2 bytes then lead to
  // 41, 42 and 44, where the empty session socket points at the end.
  RunElevatedRequest elevated{
      .argv = {text("id")},
      .env = {},
      .workdir = text("/"),
      .run_as_uid = 0,
      .run_as_gid = 0,
      .decision_token = text("t"),
      .canonical_command = text("id"),
      .stdio_mode = 2,
      .fd_count = 0,
      .session_socket = {},
  };
  // Both policy-bearing requests below embed these same bytes unchanged, because the offsets 8 and
  // 9 are relative to the policy itself and not to the request around it.
  const ByteString policy_bytes =
      hex("08000000 09000000") + text("o") + text("ephemeral-workspace");
  const ZfsResourcePolicy policy{text("o"), text("ephemeral-workspace")};

  // Rows stand in selector order, 0x00 to 0x23. Nested values show how offsets restart: in the
  // interpose mount with hints, the second offset is 8 + 18 = 26 (0x1a), past an 18-byte mount
  // request, yet the hints themselves begin again at 8. In the lease renewal the list holds two
  // offsets and two 3-byte names, 14 bytes, so the identity starts at 8 + 14 = 22 (0x16). A new
  // alternative needs a row here.
  return {
      {Ping{}, hex("00")},
      {ListZfsSnapshots{text("tank")}, hex("01") + text("tank")},
      {CloneZfs{{text("a@s"), text("c")}}, hex("02 08000000 0b000000") + text("a@sc")},
      {SnapshotZfs{{text("a"), text("s")}}, hex("03 08000000 09000000") + text("as")},
      {DeleteZfs{text("d")}, hex("04") + text("d")},
      {CloneBtrfs{{text("/s"), text("/d")}}, hex("05 08000000 0a000000") + text("/s/d")},
      {SnapshotBtrfs{{text(""), text("")}}, hex("06 08000000 08000000")},
      {DeleteBtrfs{text("/v")}, hex("07") + text("/v")},
      {MountQuorvelFsFuse{fuse},
       // mount_point@28, uid, gid, four flags, timeout, backstore@30, mode@35
       hex("08 1c000000 f5010000 14000000 01000100 88130000 1e000000 23000000") + text("/m") +
           hex("02 00040000") + hex("01")},
      {UnmountQuorvelFsFuse{}, hex("09")},
      {StatusQuorvelFsFuse{text("x")}, hex("0a") + text("x")},
      {MountQuorvelFsInterpose{sample_interpose()}, hex("0b") + sample_interpose_bytes()},
      {UnmountQuorvelFsInterpose{}, hex("0c")},
      {StatusQuorvelFsInterpose{}, hex("0d")},
      {MountQuorvelFsInterposeWithHints{{sample_interpose(), {text("/s"), text("/d")}}},
       hex("0e 08000000 1a000000") + sample_interpose_bytes() + hex("08000000 0a000000") +
           text("/s/d")},
      {LaunchQuorvelFsSandbox{launch},
       // argv@60, env@66, workdir and every later variable field @79
       hex("0f 3c000000 42000000 4f000000 4f000000 f5010000 14000000"
           "   4f000000 4f000000 4f000000 4f000000 4f000000"
           "   01 00 07 4f000000 00 00 4f000000 02 03 01") +
           hex("04000000") + text("sh") + hex("04000000 08000000 09000000") + text("A")},
      {SetMountpointZfs{{text("d"), text("/m")}}, hex("10 08000000 09000000") + text("d/m")},
      {UnmountZfs{text("d")}, hex("11") + text("d")},
      {QgroupShowBtrfs{text("/v")}, hex("12") + text("/v")},
      {ZfsListSnapshot{text("p@s")}, hex("13") + text("p@s")},
      {RegisterDecisionToken{{text("t"), text("ls"), 501, 20}},
       hex("14 10000000 11000000 f5010000 14000000") + text("tls")},
      {RunElevated{elevated},
       hex("15 22000000 28000000 28000000 00000000 00000000 29000000 2a000000 02 00 2c000000") +
           hex("04000000") + text("id") + text("/") + text("t") + text("id")},
      {ResetFskit{{true}}, hex("16 01")},
      {ValidateZfsDataset{text("p/d")}, hex("17") + text("p/d")},
      {RecoverQuorvelFsWedge{}, hex("18")},
      {SnapshotZfsOwned{{text("p/d"), text("s"), sample_identity()}},
       hex("19 0c000000 0f000000 10000000") + text("p/ds") + sample_identity_bytes()},
      {CloneZfsOwned{{text("p@s"), text("p/c"), sample_identity()}},
       hex("1a 0c000000 0f000000 12000000") + text("p@sp/c") + sample_identity_bytes()},
      {DeleteZfsOwned{{text("p/c"), policy}},
       hex("1b 08000000 0b000000") + text("p/c") + policy_bytes},
      {UnmountZfsOwned{{text("p/c"), policy}},
       hex("1c 08000000 0b000000") + text("p/c") + policy_bytes},
      {ValidateZfsOwnedProtocol{text("p")}, hex("1d") + text("p")},
      {CreateZfsOwned{{text("p/n"), sample_identity()}},
       hex("1e 08000000 0b000000") + text("p/n") + sample_identity_bytes()},
      {ValidateZfsOwnedCreateProtocol{text("p")}, hex("1f") + text("p")},
      {RenewZfsLease{{{text("p/c"), text("p@s")}, sample_identity()}},
       hex("20 08000000 16000000 08000000 0b000000") + text("p/cp@s") + sample_identity_bytes()},
      {DeleteZfsExact{{text("p/c"), sample_exact_policy()}},
       hex("21 08000000 0b000000") + text("p/c") + sample_exact_policy_bytes()},
      {UnmountZfsExact{{text("p/c"), sample_exact_policy()}},
       hex("22 08000000 0b000000") + text("p/c") + sample_exact_policy_bytes()},
      {ConfirmZfsAbsentExact{{text("p/c"), sample_exact_policy()}},
       hex("23 08000000 0b000000") + text("p/c") + sample_exact_policy_bytes()},
  };
}

TEST(Request, EveryVariantHasAGoldenBody) {
  // A set, so a repeated row cannot make up for a missing one.
  std::set<std::size_t> covered;
  for (const auto& golden : golden_requests()) {
    covered.insert(golden.request.index());
    // The selector byte is the alternative's index: the union is declared in
    // wire order.
    EXPECT_EQ(golden.body.at(0), golden.request.index());
  }
  // Equal sizes mean that each alternative has at least one row, since an index is always below
  // the variant's size.
  EXPECT_EQ(covered.size(), std::variant_size_v<Request>);
  // The literal count makes adding or removing an alternative a deliberate change. It also fits
  // the malformed case that takes 36 (0x24) as the first unused selector.
  EXPECT_EQ(std::variant_size_v<Request>, 36u);
}

TEST(Request, GoldenBodiesEncodeAndDecodeByteExact) {
  for (const auto& golden : golden_requests()) {
    SCOPED_TRACE("selector " + std::to_string(golden.request.index()));
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(to_hex(as_ssz_bytes(golden.request)), to_hex(golden.body));
    const auto decoded = from_ssz_bytes<Request>(golden.body);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
    // Encoding alone would not notice a decoder that puts a value into the wrong field, so the
    // decoded request is compared as well.
    EXPECT_TRUE(*decoded == golden.request);
  }
}

// Some requests without parameters still carry a byte string on the wire. Its bytes must survive
// decoding, or the request would not encode back to what was sent. The wedge recovery request
// differs: it refuses even one extra byte.
TEST(Request, IgnoredByteStringsAreCarriedAsSent) {
  const auto decoded = from_ssz_bytes<Request>(hex("09 0102"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<request::UnmountQuorvelFsFuse>(*decoded).value, hex("0102"));
}

TEST(Request, LaunchRequestWithEverythingEmptyIsItsFixedPart) {
  const ByteString body = as_ssz_bytes(MacosLaunchRequest{});
  ASSERT_EQ(body.size(), 60u);
  // These are the positions of the eleven offsets; with nothing behind the fixed part, each holds
  // its end, 60 (0x3c). The gaps are the two 4-byte ids at 16 to 23 and the single-byte fields at
  // 44 to 46, 51 to 52 and 57 to 59, which is why the last two offsets, at 47 and 53, are
  // unaligned. In all, 44 + 8 + 8 = 60.
  for (std::size_t at : {0, 4, 8, 12, 24, 28, 32, 36, 40, 47, 53}) {
    EXPECT_EQ(to_hex(ByteString(body.begin() + at, body.begin() + at + 4)), "3c000000") << at;
  }
}

TEST(Request, LegacyZfsMutationsDecodeButAreMarkedForRefusal) {
  // Clone, snapshot, delete, set mountpoint and unmount in their forms without an identity or
  // policy. The loop also checks the reverse: Btrfs requests, plain ZFS queries and the owned and
  // exact forms must not be marked.
  const std::set<std::size_t> legacy = {2, 3, 4, 16, 17};
  for (const auto& golden : golden_requests()) {
    EXPECT_EQ(is_legacy_zfs_mutation(golden.request), legacy.contains(golden.request.index()))
        << "selector " << golden.request.index();
  }
  EXPECT_EQ(kLegacyZfsMutationRefusal,
            "legacy unowned ZFS mutation request is disabled; use an owned ZFS request");
}

// Every request has exactly one encoding (offsets point where the fields
// start, nothing is ignored), so whatever decodes must encode back to the very
// same bytes. Mutating the golden bodies explores the decoder's edges.
TEST(Request, AnythingThatDecodesEncodesBackToTheSameBytes) {
  // The fixed seed makes each run of a build try the same bodies, so a failure can be repeated.
  std::mt19937 random(14);
  for (const auto& golden : golden_requests()) {
    for (int round = 0; round < 200; ++round) {
      ByteString body = golden.body;
      // One of three edits per round: change a byte, cut the end off, or insert a byte.
      switch (random() % 3) {
        case 0:
          // The mask is 1 to 255 and never 0, so the chosen byte really changes.
          if (!body.empty())
            body[random() % body.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
          break;
        case 1:
          // The new length may be anything from 0 to the full size, so both the empty body and the
          // untouched one can occur.
          body.resize(random() % (body.size() + 1));
          break;
        default:
          // The position may equal the size, which appends the byte after the end.
          body.insert(body.begin() + static_cast<std::ptrdiff_t>(random() % (body.size() + 1)),
                      static_cast<std::uint8_t>(random()));
          break;
      }
      const auto decoded = from_ssz_bytes<Request>(body);
      // A refusal is a fine outcome for a mutated body. Only a body that is accepted has to encode
      // back exactly, which catches a decoder that skips bytes or tolerates a second spelling.
      if (decoded) {
        EXPECT_EQ(to_hex(as_ssz_bytes(*decoded)), to_hex(body));
      }
    }
  }
}

// A body that must not decode, with the exact error expected; the text names the case in a
// failure's trace.
struct MalformedCase {
  const char* what;
  ByteString body;
  qv_ssz::DecodeError error;
};

// The pair cases vary one offset each. With a fixed part of 8, a first offset of 7 points into it
// and 9 leaves a byte unused; a second offset of 7 after 8 runs backwards, and 10 lies past a body
// of 9 bytes. In a pair cut to 6 bytes, offset 8 is already out of bounds, while offset 6 passes
// and the second offset then has 2 of its 4 bytes.
TEST(Request, MalformedBodiesFailWithTheirKind) {
  using qv_ssz::DecodeError;
  // Lengths in the errors leave out the selector byte. Token registrations and fuse mounts report
  // a short fixed part by its length, whatever their offsets say: 15 of 16 bytes gives the same
  // error with offsets 15 or 16. A list learns its item count from its first offset, so that must
  // be a multiple of 4; the renewal case with 5 fails on this. In the owned triple, 12 of the 24
  // bytes belong to the triple's own offsets, which leaves 12 for an identity that needs 24.
  const MalformedCase cases[] = {
      {"empty body", {}, DecodeError::out_of_bounds_byte(0)},
      {"first unused selector", hex("24"), DecodeError::union_selector_invalid(36)},
      {"last selector below 128", hex("7f"), DecodeError::union_selector_invalid(127)},
      {"high selector", hex("80"), DecodeError::union_selector_invalid(128)},
      {"selector 255", hex("ff 00"), DecodeError::union_selector_invalid(255)},
      {"wedge with a byte", hex("18 00"), DecodeError::invalid_byte_length(1, 0)},
      {"reset without flag", hex("16"), DecodeError::invalid_byte_length(0, 1)},
      {"reset with two bytes", hex("16 01 00"), DecodeError::invalid_byte_length(2, 1)},
      {"reset flag 2", hex("16 02"), DecodeError::boolean_out_of_range(2)},
      {"pair offset into fixed part", hex("02 07000000 08000000 61"),
       DecodeError::offset_into_fixed_portion(7)},
      {"pair offset skips bytes", hex("02 09000000 09000000 61"),
       DecodeError::offset_skips_variable_bytes(9)},
      {"pair offsets decreasing", hex("05 08000000 07000000 61"),
       DecodeError::offsets_are_decreasing(7)},
      {"pair offset out of bounds", hex("05 08000000 0a000000 61"),
       DecodeError::offset_out_of_bounds(10)},
      {"pair cut inside its fixed part", hex("03 08000000 0000"),
       DecodeError::offset_out_of_bounds(8)},
      {"pair with offsets inside a cut fixed part", hex("03 06000000 0000"),
       DecodeError::invalid_length_prefix(2, 4)},
      {"token registration of 15 bytes", hex("14 0f000000 0f000000 00000000 000000"),
       DecodeError::invalid_byte_length(15, 16)},
      {"token registration of 15 bytes with offsets past them",
       hex("14 10000000 10000000 00000000 000000"), DecodeError::invalid_byte_length(15, 16)},
      {"fuse mount cut inside its fixed part", hex("08 1c000000 00000000"),
       DecodeError::invalid_byte_length(8, 28)},
      {"fuse mount with first offset 27",
       hex("08 1b000000 00000000 00000000 00000000 00000000 1c000000 1c000000 00 00"),
       DecodeError::offset_into_fixed_portion(27)},
      {"fuse mount with backstore selector 3",
       hex("08 1c000000 00000000 00000000 00000000 00000000 1c000000 1d000000 03 00"),
       DecodeError::union_selector_invalid(3)},
      {"fuse mount with materialization selector 2",
       hex("08 1c000000 00000000 00000000 00000000 00000000 1c000000 1d000000 00 02"),
       DecodeError::union_selector_invalid(2)},
      {"fuse mount with boolean 2",
       hex("08 1c000000 00000000 00000000 02000000 00000000 1c000000 1d000000 00 00"),
       DecodeError::boolean_out_of_range(2)},
      {"renewal list shorter than an offset",
       hex("20 08000000 0a000000 0100") + sample_identity_bytes(),
       DecodeError::invalid_length_prefix(2, 4)},
      {"renewal list header not a multiple of 4",
       hex("20 08000000 0f000000 05000000 00 61 62") + sample_identity_bytes(),
       DecodeError::invalid_list_fixed_bytes_len(5)},
      {"owned triple with identity cut inside its fixed part",
       hex("19 0c000000 0c000000 0c000000 0c000000 0c000000 0c000000"),
       DecodeError::invalid_byte_length(12, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = from_ssz_bytes<Request>(c.body);
    ASSERT_FALSE(decoded.has_value());
    // Compared as text, so that a wrong error is readable in the output.
    EXPECT_EQ(qv_ssz::to_string(decoded.error()), qv_ssz::to_string(c.error));
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::types
