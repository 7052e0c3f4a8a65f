/*
 * Pins the wire form of the daemon's replies to hand-written bytes and checks the helpers that
 * build them. golden_responses() supplies pairs of a reply and its body, which are encoded,
 * decoded and compared in one test; further tests cover empty, wrongly sized and unknown bodies. A
 * body is a selector byte and the SSZ encoding of the chosen alternative, with offsets that do not
 * count the selector. The remaining tests fix the texts, the snapshot list's JSON and the
 * unmounted statuses.
 */
#include "qv_fs_snapshots_daemon/response.hpp"

#include <gtest/gtest.h>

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

// A reply and its complete body, selector byte included.
struct GoldenResponse {
  Response response;
  ByteString body;
};

std::vector<GoldenResponse> golden_responses() {
  using namespace response;
  // The fixed part is 33 bytes: the state takes 1, the pid 8, the restart count 4, and five
  // offsets 20. Three 2-byte texts lead from 33 to 39, where the empty error and the backstore
  // share an offset. The backstore has its own selector, and its path offset is 5, past the offset
  // itself and a one-byte flag.
  const QuorvelFsFuseStatusData fuse{
      .state = supervisor_state::kRunning,
      .mount_point = text("/m"),
      .pid = 77,
      .restart_count = 1,
      .log_path = text("/l"),
      .runtime_dir = text("/r"),
      .last_error = {},
      .backstore = HostFsBackstore{{text("/h"), true}},
  };
  // The fixed part is 41 bytes (0x29): 1 + 8 + 4 and seven offsets. The texts of 2, 2, 2, 4, 5 and
  // 2 bytes end at 58 (0x3a), which is where the empty last text points. Using different texts
  // exposes swapped fields.
  const QuorvelFsInterposeStatusData interpose{
      .state = supervisor_state::kFailed,
      .socket_path = text("/s"),
      .pid = 9,
      .restart_count = 2,
      .log_path = text("/l"),
      .runtime_dir = text("/r"),
      .last_error = text("boom"),
      .repo_root = text("/repo"),
      .backstore_dir = text("/b"),
      .text_a = {},
  };
  // Success appears twice, with and without a text. The launch reply shows two empty fields: both
  // offsets are 13 (0x0d), the size of its fixed part, with the one-byte count still to follow
  // them.
  return {
      {Success{}, hex("00")},
      {Success{text("ok")}, hex("00") + text("ok")},
      {ZfsMountpoint{text("/m")}, hex("01") + text("/m")},
      {BtrfsSubvolume{text("/d")}, hex("02") + text("/d")},
      {ZfsSnapshotList{text("[]")}, hex("03 5b5d")},
      {ErrorText{text("no")}, hex("04") + text("no")},
      {FuseStatus{fuse},
       // state, mount_point@33, pid, restarts, log@35, runtime@37, error@39, backstore@39
       hex("05 02 21000000 4d00000000000000 01000000 23000000 25000000 27000000 27000000") +
           text("/m/l/r") + hex("01 05000000 01") + text("/h")},
      {InterposeStatus{interpose}, hex("06 05 29000000 0900000000000000 02000000"
                                       "   2b000000 2d000000 2f000000 33000000 38000000 3a000000") +
                                       text("/s/l/rboom/repo/b")},
      {SandboxLaunched{{0, {}, {}, 3}}, hex("07 00000000 0d000000 0d000000 03")},
      {BtrfsQgroupUsage{{1, 2}}, hex("08 0100000000000000 0200000000000000")},
      {ZfsSnapshotUsage{{3, 4}}, hex("09 0300000000000000 0400000000000000")},
      {ElevatedLaunched{{0, 2}}, hex("0a 00000000 02")},
  };
}

TEST(Response, GoldenBodiesEncodeAndDecodeByteExact) {
  std::set<std::size_t> covered;
  for (const auto& golden : golden_responses()) {
    SCOPED_TRACE("selector " + std::to_string(golden.response.index()));
    covered.insert(golden.response.index());
    EXPECT_EQ(to_hex(as_ssz_bytes(golden.response)), to_hex(golden.body));
    const auto decoded = from_ssz_bytes<Response>(golden.body);
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
    EXPECT_TRUE(*decoded == golden.response);
  }
  // Twelve rows cover eleven alternatives, so the set of indices is compared and not the number of
  // rows.
  EXPECT_EQ(covered.size(), std::variant_size_v<Response>);
  EXPECT_EQ(std::variant_size_v<Response>, 11u);
}

TEST(Response, InterposeStatusWithEveryTextEmptyIs42Bytes) {
  const ByteString body = as_ssz_bytes(Response{response::InterposeStatus{}});
  // One selector byte and the 41 bytes of the fixed part.
  ASSERT_EQ(body.size(), 42u);
  EXPECT_EQ(body[0], 6);
  // A default status reads as unmounted, not as the zero state, whose name is "unknown".
  EXPECT_EQ(body[1], supervisor_state::kUnmounted);
  // Positions in the body are one higher than in the status, because of the selector. The gap from
  // 6 to 17 holds the pid and the restart count. Each offset is 41 (0x29), the end of the fixed
  // part.
  for (std::size_t at : {2, 18, 22, 26, 30, 34, 38}) {
    EXPECT_EQ(to_hex(ByteString(body.begin() + at, body.begin() + at + 4)), "29000000") << at;
  }
}

TEST(Response, FixedSizeRepliesRefuseOtherLengths) {
  // The error gives the length found and the length needed, without the selector: 4 of 5, 12 of
  // 16, and 17 where 16 are needed, so surplus bytes are refused like missing ones. Selector 11 is
  // the first after the last alternative.
  const std::pair<ByteString, qv_ssz::DecodeError> cases[] = {
      {hex("0a 00000000"), qv_ssz::DecodeError::invalid_byte_length(4, 5)},
      {hex("08 0100000000000000 02000000"), qv_ssz::DecodeError::invalid_byte_length(12, 16)},
      {hex("09 0300000000000000 0400000000000000 00"),
       qv_ssz::DecodeError::invalid_byte_length(17, 16)},
      {hex("0b"), qv_ssz::DecodeError::union_selector_invalid(11)},
  };
  for (const auto& [body, error] : cases) {
    const auto decoded = from_ssz_bytes<Response>(body);
    ASSERT_FALSE(decoded.has_value()) << to_hex(body);
    EXPECT_EQ(qv_ssz::to_string(decoded.error()), qv_ssz::to_string(error));
  }
}

TEST(Response, SupervisorStateNames) {
  // Covers both ends of the range: 6 is the first value past the known states and 255 the largest
  // a byte can hold. They share the name of state 0, so an unexpected byte still gets a name.
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "unknown"},   {1, "starting"}, {2, "running"}, {3, "backing_off"},
      {4, "unmounted"}, {5, "failed"},   {6, "unknown"}, {255, "unknown"},
  };
  for (const auto& [state, name] : cases)
    EXPECT_EQ(supervisor_state_name(state), name);
}

TEST(Response, ShorthandsAndMessages) {
  EXPECT_EQ(to_hex(as_ssz_bytes(success_reply())), "00");
  EXPECT_EQ(as_ssz_bytes(error_reply("bad")), hex("04") + text("bad"));
  EXPECT_EQ(fskit_reset_done_message("phantom registrations"),
            "fskitd reset complete (reason: phantom registrations).");
  EXPECT_EQ(fskit_reset_skipped_message(0, 12),
            "fskitd reset not warranted (phantoms=0, fskitd_fds=12); skipped. Use --force to "
            "override.");
  const std::vector<std::string> steps = {"killed extension", "reset fskitd"};
  EXPECT_EQ(wedge_recovery_message(steps),
            "QuorvelFS wedge recovery: killed extension; reset fskitd.");
  // No steps still give the prefix and the full stop, with nothing between them.
  EXPECT_EQ(wedge_recovery_message({}), "QuorvelFS wedge recovery: .");
}

TEST(Response, SnapshotListBodyIsCompactJsonOfTrimmedLines) {
  // Each line is trimmed of spaces, tabs and carriage returns, and lines left empty are dropped,
  // so blank output becomes an empty array and not an array holding an empty string. Quotes are
  // escaped. A byte that is not valid UTF-8, such as 0xff, becomes the replacement character
  // U+FFFD (ef bf bd), which keeps the body valid JSON.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "[]"},
      {"\n  \n", "[]"},
      {"tank/ws@a\ntank/ws@b\n", R"(["tank/ws@a","tank/ws@b"])"},
      {"  tank@x \r\n\n\ttank@\"q\"\n", R"(["tank@x","tank@\"q\""])"},
      {"tank@\xff", "[\"tank@\xef\xbf\xbd\"]"},
  };
  for (const auto& [listing, json] : cases) {
    EXPECT_EQ(zfs_snapshot_list_body(listing), text(json)) << listing;
  }
}

TEST(Response, UnmountedStatusesPointIntoTheRuntimeDirectory) {
  // The log path is the runtime directory plus a fixed file name, which differs between the fuse
  // and interpose statuses.
  const QuorvelFsFuseStatusData fuse = unmounted_fuse_status("/var/run/quorvel/fuse-runtime");
  EXPECT_EQ(fuse.state, supervisor_state::kUnmounted);
  EXPECT_EQ(fuse.runtime_dir, text("/var/run/quorvel/fuse-runtime"));
  EXPECT_EQ(fuse.log_path, text("/var/run/quorvel/fuse-runtime/quorvelfs-fuse-host.log"));
  EXPECT_TRUE(fuse.mount_point.empty() && fuse.last_error.empty());
  EXPECT_EQ(fuse.pid, 0u);
  EXPECT_EQ(fuse.restart_count, 0u);
  EXPECT_TRUE(fuse.backstore == QuorvelFsFuseBackstore{InMemoryBackstore{}});

  // The invalid byte must be replaced in the directory and in the log path derived from it, so
  // that the two still agree.
  const QuorvelFsInterposeStatusData interpose = unmounted_interpose_status("/tmp/q\xff");
  EXPECT_EQ(interpose.state, supervisor_state::kUnmounted);
  EXPECT_EQ(interpose.runtime_dir, text("/tmp/q\xef\xbf\xbd"));
  EXPECT_EQ(interpose.log_path, text("/tmp/q\xef\xbf\xbd/quorvelfs-daemon.log"));
  EXPECT_TRUE(interpose.socket_path.empty() && interpose.repo_root.empty() &&
              interpose.backstore_dir.empty() && interpose.last_error.empty());
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::types
