#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qv_platform/host_paths.hpp"

#include <asio/io_context.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using qv_fs_snapshots_daemon::testing::text;
using server::DaemonState;
using types::Request;
using types::Response;
namespace request = types::request;

const types::ByteString kInvalidUtf8{'p', 0xFF};

const Response kLegacy = types::error_reply(types::kLegacyZfsMutationRefusal);
// What the snapshot usage query makes of a `zfs` that prints nothing.
const Response kEmptyUsage =
    types::error_reply("zfs list output had unexpected shape; first 200 bytes: \"\"");

// A launch the daemon's own identity may ask for, with nothing to run.
types::MacosLaunchRequest launch_as_daemon() {
  types::MacosLaunchRequest request;
  request.uid = qv_platform::effective_uid();
  request.gid = qv_platform::effective_gid();
  return request;
}

struct Row {
  Request request;
  Response expected;
};

// One request per selector, with names chosen so each meets its own check.
std::vector<Row> selector_table() {
  types::ZfsResourceIdentity identity;
  types::ZfsExactResourcePolicy exact;
  return {
      {request::Ping{text("ignored")}, types::success_reply()},
      {request::ListZfsSnapshots{text("pool/ws")}, types::response::ZfsSnapshotList{text("[]")}},
      {request::CloneZfs{{text("pool/ws@s"), text("pool/ws/c")}}, kLegacy},
      {request::SnapshotZfs{{text("pool/ws"), text("s")}}, kLegacy},
      {request::DeleteZfs{text("pool/ws")}, kLegacy},
      {request::CloneBtrfs{{text("/a/../b"), text("/elsewhere/d")}},
       types::error_reply("Btrfs path '/a/../b' contains a '..' component; parent-directory "
                          "traversal is not allowed.")},
      {request::SnapshotBtrfs{{text("/a/../b"), text("/elsewhere/d")}},
       types::error_reply("Btrfs path '/a/../b' contains a '..' component; parent-directory "
                          "traversal is not allowed.")},
      {request::DeleteBtrfs{text("/x/..")},
       types::error_reply("Btrfs path '/x/..' contains a '..' component; parent-directory "
                          "traversal is not allowed.")},
      {request::MountQuorvelFsFuse{},
       types::error_reply("failed to prepare runtime: path \"\" is not absolute")},
      {request::UnmountQuorvelFsFuse{}, types::success_reply()},
      {request::StatusQuorvelFsFuse{}, types::response::FuseStatus{types::unmounted_fuse_status(
                                           fuse_manager::resolve_fuse_runtime_dir())}},
      {request::MountQuorvelFsInterpose{},
       types::error_reply("failed to prepare runtime: repository root does not exist: ")},
      {request::UnmountQuorvelFsInterpose{}, types::success_reply()},
      {request::StatusQuorvelFsInterpose{},
       types::response::InterposeStatus{types::unmounted_interpose_status(
           interpose_manager::platform::default_interpose_runtime_dir())}},
      {request::MountQuorvelFsInterposeWithHints{},
       types::error_reply("failed to prepare runtime: repository root does not exist: ")},
      {request::LaunchQuorvelFsSandbox{launch_as_daemon()}, types::error_reply("argv is empty")},
      {request::SetMountpointZfs{{text("pool/ws"), text("/mnt")}}, kLegacy},
      {request::UnmountZfs{text("pool/ws")}, kLegacy},
      {request::QgroupShowBtrfs{text("a/../b")},
       types::error_reply("Btrfs path 'a/../b' contains a '..' component; parent-directory "
                          "traversal is not allowed.")},
      {request::ZfsListSnapshot{text("pool/ws@s1")}, kEmptyUsage},
      {request::RegisterDecisionToken{}, types::success_reply()},
      {request::RunElevated{}, types::error_reply("argv is empty")},
      {request::ResetFskit{},
       types::success_reply("fskitd reset not warranted (phantoms=0, fskitd_fds=0); skipped. Use "
                            "--force to override.")},
      {request::ValidateZfsDataset{text("pool/ws/a")}, types::success_reply()},
      {request::RecoverQuorvelFsWedge{},
       types::success_reply("QuorvelFS wedge recovery: killed QuorvelFSKitExtension; reset "
                            "fskitd.")},
      {request::SnapshotZfsOwned{{kInvalidUtf8, text("pool/ws@s"), identity}},
       types::error_reply("invalid UTF-8 owned ZFS source")},
      {request::CloneZfsOwned{{text("other@s"), kInvalidUtf8, identity}},
       types::error_reply("invalid UTF-8 owned ZFS clone")},
      {request::DeleteZfsOwned{{kInvalidUtf8, {}}},
       types::error_reply("invalid UTF-8 owned ZFS delete target")},
      {request::UnmountZfsOwned{{kInvalidUtf8, {}}},
       types::error_reply("invalid UTF-8 owned ZFS unmount target")},
      {request::ValidateZfsOwnedProtocol{text("pool/ws")}, types::success_reply()},
      {request::CreateZfsOwned{{text("pool/ws"), identity}},
       types::error_reply("ZFS filesystem create target \"pool/ws\" must be a strict child of an "
                          "allowed dataset")},
      {request::ValidateZfsOwnedCreateProtocol{text("pool/ws")}, types::success_reply()},
      {request::RenewZfsLease{{.targets = {text("pool/ws"), kInvalidUtf8}, .identity = identity}},
       types::error_reply("invalid UTF-8 ZFS lease target")},
      {request::DeleteZfsExact{{kInvalidUtf8, exact}},
       types::error_reply("invalid UTF-8 exact ZFS delete target")},
      {request::UnmountZfsExact{{kInvalidUtf8, exact}},
       types::error_reply("invalid UTF-8 exact ZFS unmount target")},
      {request::ConfirmZfsAbsentExact{{kInvalidUtf8, exact}},
       types::error_reply("invalid UTF-8 exact ZFS absence target")},
  };
}

class DispatchTest : public ::testing::Test {
 protected:
  Response process(const std::shared_ptr<DaemonState>& state, Request request,
                   server::ReceivedFdGuard fds = {}) {
    return qv_testkit::run_awaitable(
        io_, state->process_request_owned(std::move(request), "corr-test", std::move(fds),
                                          std::nullopt, nullptr));
  }

  asio::io_context io_;
  // No request of the table may reach `btrfs`; the two ZFS listings reach a
  // `zfs` that prints nothing; the extension service's tools find nothing
  // to reset.
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& btrfs_ = bin_.add("btrfs");
  qv_testkit::FakeTool& zfs_ = bin_.add("zfs");
  qv_testkit::FakeTool& killall_ = bin_.add("killall");
  qv_testkit::FakeTool& mount_ = bin_.add("mount");
  qv_testkit::FakeTool& umount_ = bin_.add("umount");
  qv_testkit::FakeTool& pgrep_ = bin_.add("pgrep");
  qv_testkit::FakeTool& lsof_ = bin_.add("lsof");
  qv_testkit::FakeTool& plutil_ = bin_.add("plutil");
  qv_testkit::FakeTool& hdiutil_ = bin_.add("hdiutil");
  qv_testkit::ScopedEnv path_{"PATH", bin_.path_with_system()};
  qv_testkit::TempDir service_dir_;
  std::shared_ptr<DaemonState> state_ = DaemonState::new_with_options(
      {.allowlists = {.zfs_datasets = {"pool/ws"}, .btrfs_paths = {"/nonexistent-allowed"}},
       .fskit_service = {.livefsd_settings = service_dir_.path() / "absent.plist",
                         .plist_buddy = (service_dir_.path() / "PlistBuddy").string()},
       .fskit_reset_timing = {.service_stop_poll = std::chrono::nanoseconds(0),
                              .after_extension_kill = std::chrono::nanoseconds(0),
                              .after_forced_unmounts = std::chrono::nanoseconds(0)}});
};

TEST_F(DispatchTest, EverySelectorGetsItsPreCheckAnswer) {
  const auto table = selector_table();
  ASSERT_EQ(table.size(), std::variant_size_v<Request>);
  for (std::size_t selector = 0; selector < table.size(); ++selector) {
    ASSERT_EQ(table[selector].request.index(), selector);
    EXPECT_EQ(process(state_, table[selector].request), table[selector].expected)
        << "selector " << selector;
  }
  EXPECT_TRUE(btrfs_.calls().empty());
}

TEST_F(DispatchTest, NamesAreCheckedAgainstTheAllowlistsBeforeAnyTool) {
  const Request refused[] = {
      request::ListZfsSnapshots{text("other/ws")},
      request::ZfsListSnapshot{text("other@pool/ws")},
      request::ValidateZfsDataset{text("pool/wsx")},
      request::CloneBtrfs{{text("/nonexistent-allowed/a"), text("/elsewhere/b")}},
      request::DeleteBtrfs{text("/elsewhere")},
      request::QgroupShowBtrfs{text("/elsewhere")},
  };
  for (const auto& each : refused) {
    const Response answer = process(state_, each);
    const auto* error = std::get_if<types::response::ErrorText>(&answer);
    ASSERT_NE(error, nullptr) << each.index();
    const std::string text_of(error->value.begin(), error->value.end());
    EXPECT_TRUE(text_of.starts_with("Dataset restriction: ")) << text_of;
  }
  EXPECT_TRUE(btrfs_.calls().empty());
  EXPECT_TRUE(zfs_.calls().empty());
  // The part before "@" is what a snapshot listing is judged by.
  EXPECT_EQ(process(state_, request::ZfsListSnapshot{text("pool/ws-2@x")}), kEmptyUsage);
}

TEST_F(DispatchTest, LegacyMutationsAreRefusedEvenUnrestricted) {
  const auto open_state = DaemonState::new_with_options({.allowlists = {.unrestricted = true}});
  for (const auto& row : selector_table()) {
    if (types::is_legacy_zfs_mutation(row.request)) {
      EXPECT_EQ(process(open_state, row.request), kLegacy);
    }
  }
}

TEST_F(DispatchTest, AfterShutdownBeginsEverythingIsRefusedUnlogged) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  state_->begin_shutdown();
  for (const auto& row : selector_table())
    EXPECT_EQ(process(state_, row.request), types::error_reply("daemon is shutting down"));
  for (const auto& event : capture.events())
    EXPECT_NE(event.message, "Processing request");
}

TEST_F(DispatchTest, LogsTheRequestRedactedAndItsOutcome) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  // A key long enough that the log shortens the argument holding it.
  const std::string key = "sk-ant-api03-" + std::string(80, 'k');
  types::RunElevatedRequest elevated;
  elevated.decision_token = text("tok-secret-123");
  elevated.env = {{text("API_KEY"), text("sk-live-value")}};
  elevated.argv = {text("curl"), text("-H"), text("x-api-key: " + key)};
  elevated.canonical_command = text("curl -H 'x-api-key: " + key + "'");
  (void)process(state_, request::RunElevated{elevated});
  (void)process(state_, request::Ping{});

  std::vector<std::string> logged_requests;
  std::vector<std::string> outcomes;
  for (const auto& event : capture.events()) {
    if (event.message == "Processing request")
      logged_requests.push_back(event.field("request").value_or(""));
    if (event.message == "Request processed") {
      outcomes.push_back(event.field("request").value_or("") + ":" +
                         event.field("outcome").value_or(""));
      EXPECT_TRUE(event.field("duration_ms").has_value());
    }
  }
  ASSERT_EQ(logged_requests.size(), 2U);
  EXPECT_TRUE(logged_requests[0].starts_with("RunElevated(RunElevatedRequest {"));
  EXPECT_NE(logged_requests[0].find("decision_token: [REDACTED; 14 bytes]"), std::string::npos);
  EXPECT_NE(logged_requests[0].find("value: [REDACTED; 13 bytes]"), std::string::npos);
  EXPECT_NE(
      logged_requests[0].find(R"(argv: ["curl", "-H", "x-api-key: [ANTHROPIC_KEY_REDACTED]"])"),
      std::string::npos)
      << logged_requests[0];
  EXPECT_NE(logged_requests[0].find(R"(canonical_command: "curl -H 'x-api-key: )"
                                    R"([ANTHROPIC_KEY_REDACTED]'")"),
            std::string::npos)
      << logged_requests[0];
  EXPECT_EQ(logged_requests[0].find("sk-ant-api03"), std::string::npos);
  EXPECT_EQ(logged_requests[1], R"(Ping(""))");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"RunElevated:error", "Ping:ok"}));
}

TEST_F(DispatchTest, AVeryLongArgumentIsLoggedRedactedWithItsWholeLength) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  // Only its first bytes are shown, and only those need the redactor: the
  // secret at its start is found, whatever follows it.
  const std::string key = "sk-ant-api03-" + std::string(80, 'k');
  const std::string command = "x-api-key: " + key + ' ' + std::string(8 << 20, 'x');
  types::RunElevatedRequest elevated;
  elevated.canonical_command = text(command);
  (void)process(state_, request::RunElevated{elevated});

  std::string logged;
  for (const auto& event : capture.events()) {
    if (event.message == "Processing request")
      logged = event.field("request").value_or("");
  }
  const std::size_t redacted_length =
      command.size() - key.size() + std::string_view("[ANTHROPIC_KEY_REDACTED]").size();
  EXPECT_NE(logged.find(R"(canonical_command: "x-api-key: [ANTHROPIC_KEY_REDACT"...)"),
            std::string::npos)
      << logged.substr(0, 400);
  EXPECT_NE(logged.find("(" + std::to_string(redacted_length) + " bytes)"), std::string::npos)
      << logged.substr(0, 400);
  EXPECT_EQ(logged.find("sk-ant-api03"), std::string::npos);
}

TEST_F(DispatchTest, UnclaimedDescriptorsAreClosedBeforeTheReply) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int read_end = ends[0];
  std::vector<qv_base::UniqueFd> fds;
  fds.emplace_back(ends[0]);
  fds.emplace_back(ends[1]);
  server::ReceivedFdGuard guard;
  guard.append(fds);
  (void)process(state_, request::ListZfsSnapshots{text("pool/ws")}, std::move(guard));
  EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
}

}  // namespace
