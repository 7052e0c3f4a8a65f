// The Btrfs requests against a real Btrfs volume on a loop device, end to
// end through the daemon's dispatch and, for the copy made for a client, a
// real socket.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"
#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"
#include "qv_fs_snapshots_daemon/server/handle_client.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using qv_fs_snapshots_daemon::testing::text;
namespace fs = std::filesystem;
namespace request = types::request;

using qv_testkit::write_file;

std::string path_text(const fs::path& path) {
  return path.string();
}

// Each test gets its own volume with quotas on, holding one subvolume, source, with dir/file
// inside, all root's unless the test changes that. Tests either go through process(), which
// includes the allowlist and the dispatch, or call a handler directly with a path pair they built
// themselves, to reach a state that resolving the path would not have produced.
class BtrfsVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_BTRFS();
    volume_.emplace(qv_testkit::BtrfsQuotas::on);
    // Peers reach the volume.
    fs::permissions(mount().parent_path(), fs::perms(0755));
    source_ = volume_->create_subvolume("source");
    fs::create_directory(source_ / "dir");
    write_file(source_ / "dir/file", "content");
    // The mount point is the one allowed Btrfs path, so what the tests send through process() has
    // to lie below it.
    state_ = server::DaemonState::new_with_options(
        {.allowlists = {.btrfs_paths = {path_text(volume_->mount_point())}}});
  }

  // Runs one request to its end on io_ and returns the reply. Without a peer the request carries
  // no credentials, which the tests use where the requester is not the point.
  types::Response process(types::Request request,
                          std::optional<server::PeerCredentials> peer = std::nullopt) {
    return qv_testkit::run_awaitable(
        io_, state_->process_request_owned(std::move(request), "corr-test", {}, peer, nullptr));
  }

  fs::path mount() const { return volume_->mount_point(); }

  asio::io_context io_;
  // Optional because it is made only after the skip check has passed. Members are destroyed in
  // reverse order, so the daemon state goes before the volume it works on.
  std::optional<qv_testkit::LoopBtrfs> volume_;
  fs::path source_;
  std::shared_ptr<server::DaemonState> state_;
};

types::Response subvolume_reply(const fs::path& path) {
  return types::response::BtrfsSubvolume{text(path.string())};
}

// Looks at the three entries that SetUp made and at nothing else. A failed ASSERT here ends only
// this helper, and the calling test runs on.
void expect_owned_by(const fs::path& root, ::uid_t uid, ::gid_t gid) {
  for (const fs::path& path : {root, root / "dir", root / "dir/file"}) {
    struct ::stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_uid, uid) << path;
    EXPECT_EQ(status.st_gid, gid) << path;
  }
}

// The owner and group of `path` itself.
std::pair<::uid_t, ::gid_t> owner_and_group(const fs::path& path) {
  // A path that cannot be read gives -1 for both, which matches no owner expected in these tests,
  // so the comparison fails instead of passing by chance.
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return {static_cast<::uid_t>(-1), static_cast<::gid_t>(-1)};
  return {status.st_uid, status.st_gid};
}

TEST_F(BtrfsVolumeTest, ACloneForASocketClientKeepsTheOwnerOfEveryEntry) {
  const fs::path destination = mount() / "clone";
  qv_testkit::TempDir socket_dir;
  fs::permissions(socket_dir.path(),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const std::string socket_path = (socket_dir.path() / "daemon.sock").string();
  asio::local::stream_protocol::acceptor acceptor(
      io_, asio::local::stream_protocol::endpoint(socket_path));
  // Listening before the fork lets the client connect and write its frame with nobody accepting
  // yet; the bytes wait in the socket until accept() below.
  acceptor.listen();
  // Connecting to a Unix socket needs write permission on it, and the client runs as neither its
  // owner nor its group.
  fs::permissions(socket_path, fs::perms::all);

  // The client's own subvolume, holding root's files.
  ASSERT_EQ(::chown(source_.c_str(), 4242, 4242), 0);
  const auto body = types::as_ssz_bytes(
      types::Request{request::CloneBtrfs{{text(source_.string()), text(destination.string())}}});
  const auto frame = qv_ssz::encode_frame(body, qv_ssz::ByteOrder::big_endian);
  // A throw-away user connects, so the socket reports it as the peer.
  qv_testkit::ForkedChild client([&] {
    // The group goes first, because after setuid() the process may no longer change it.
    if (::setgid(4242) != 0 || ::setuid(4242) != 0)
      return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  });
  ASSERT_TRUE(client.setup_succeeded());

  server::ShutdownToken token(io_.get_executor());
  // Serves this one connection in the test's own process. The peer is read from the socket here,
  // not handed in by the test as it is with process().
  const auto served = qv_testkit::run_awaitable(
      io_, server::handle_client(acceptor.accept(), state_, nullptr, token,
                                 server::BodyBudget(server::kBodyBytesPerUid)));
  ASSERT_TRUE(served.has_value()) << served.error();
  ASSERT_TRUE(fs::exists(destination / "dir/file"));
  // The client's top, as the socket reported the client; root's files stay
  // root's.
  EXPECT_EQ(owner_and_group(destination), std::pair(4242U, 4242U));
  EXPECT_EQ(owner_and_group(destination / "dir"), std::pair(0U, 0U));
  EXPECT_EQ(owner_and_group(destination / "dir/file"), std::pair(0U, 0U));
}

TEST_F(BtrfsVolumeTest, ASnapshotForAPeerIsNeitherWalkedNorSearched) {
  // dir/file stays root's in the source, so its owner in the copy shows whether anything changed
  // owners file by file.
  for (const fs::path& path : {source_, source_ / "dir"})
    ASSERT_EQ(::lchown(path.c_str(), 501, 20), 0);
  const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  const operations::CommandRunner runner(host);
  const fs::path destination = mount() / "copy";
  EXPECT_EQ(qv_testkit::run_awaitable(
                io_, operations::handle_btrfs_clone(
                         runner, server::PathLookupLanes::create(),
                         {.requested = source_.string(), .resolved = source_},
                         {.requested = destination.string(), .resolved = destination},
                         server::PeerCredentials{501, 20})),
            subvolume_reply(destination));

  // Whatever the tree holds, the request costs what the snapshot costs.
  EXPECT_EQ(host->count(qv_platform::HostCall::Getdents), 0U);
  for (const fs::path& own : {destination, destination / "dir"})
    EXPECT_EQ(owner_and_group(own), std::pair(501U, 20U)) << own;
  EXPECT_EQ(owner_and_group(destination / "dir/file"), std::pair(0U, 0U));
}

TEST_F(BtrfsVolumeTest, SnapshotBehavesAsCloneAndRefusesWhatItCannotSnapshot) {
  for (const fs::path& path : {source_, source_ / "dir", source_ / "dir/file"})
    ASSERT_EQ(::lchown(path.c_str(), 501, 20), 0);
  const fs::path destination = mount() / "snap";
  EXPECT_EQ(process(request::SnapshotBtrfs{{text(source_.string()), text(destination.string())}},
                    server::PeerCredentials{501, 20}),
            subvolume_reply(destination));
  expect_owned_by(destination, 501, 20);

  // The source must be a subvolume, and the destination must not exist.
  const fs::path plain = mount() / "plain";
  fs::create_directory(plain);
  // A plain directory on the same volume exists, yet it is answered as a missing subvolume.
  EXPECT_EQ(process(request::CloneBtrfs{{text(plain.string()), text((mount() / "x").string())}}),
            types::error_reply("Btrfs subvolume " + plain.string() + " does not exist"));
  EXPECT_EQ(process(request::CloneBtrfs{{text(source_.string()), text(destination.string())}}),
            types::error_reply("Destination " + destination.string() + " already exists"));

  // A dangling link is no destination yet, so the tool runs and refuses it.
  const fs::path dangling = mount() / "dangling";
  fs::create_symlink(mount() / "nowhere", dangling);
  const auto refused =
      process(request::CloneBtrfs{{text(source_.string()), text(dangling.string())}});
  const auto* error = std::get_if<types::response::ErrorText>(&refused);
  ASSERT_NE(error, nullptr);
  // Only the start is compared, since the rest is the reason for the failure, which the test
  // leaves open.
  EXPECT_TRUE(std::string(error->value.begin(), error->value.end())
                  .starts_with("Failed to create Btrfs snapshot " + dangling.string() + " from " +
                               source_.string() + ": "));
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST_F(BtrfsVolumeTest, ToolsActOnTheCheckedPathAndRepliesKeepTheRequestedOne) {
  fs::create_directory_symlink(mount(), mount() / "link");
  // The allowlist resolves link/source to source, so the work is done on clone at the top of the
  // volume while the reply names link/clone, as it was asked for.
  const fs::path source = mount() / "link/source";
  const fs::path destination = mount() / "link/clone";

  EXPECT_EQ(process(request::CloneBtrfs{{text(source.string()), text(destination.string())}},
                    server::PeerCredentials{0, 0}),
            subvolume_reply(destination));
  EXPECT_TRUE(fs::exists(mount() / "clone/dir/file"));
  EXPECT_TRUE(fs::is_symlink(mount() / "link"));
  // The deletion goes through the link as well and removes the subvolume it leads to.
  EXPECT_EQ(process(request::DeleteBtrfs{text(destination.string())}), types::success_reply());
  EXPECT_FALSE(fs::exists(mount() / "clone"));
}

TEST_F(BtrfsVolumeTest, ANameSwappedForALinkAfterItsCheckLeadsNowhere) {
  // What the allowlist resolved, with a directory on the way replaced by a
  // link since: to another tree, which must be left alone.
  const fs::path elsewhere = volume_->create_subvolume("elsewhere");
  const fs::path victim = volume_->create_subvolume("elsewhere/victim");
  write_file(victim / "kept", "another tree");
  fs::create_directory_symlink(elsewhere, mount() / "swapped");
  const operations::CommandRunner runner;
  // Uses one path as both the requested and the resolved one. Through process() the link would
  // have been resolved first, and elsewhere/victim would be a proper target; here the link is
  // still in the resolved path, as after a swap.
  const auto checked = [&](const fs::path& path) {
    return operations::BtrfsPath{.requested = path.string(), .resolved = path};
  };

  // A plain lookup would follow the link and find a real subvolume, so the reply that none exists
  // shows that the link was not followed.
  EXPECT_EQ(qv_testkit::run_awaitable(
                io_, operations::handle_btrfs_delete(runner, server::PathLookupLanes::create(),
                                                     checked(mount() / "swapped/victim"),
                                                     server::PeerCredentials{0, 0}, nullptr)),
            types::error_reply("Btrfs subvolume " + (mount() / "swapped/victim").string() +
                               " does not exist"));
  EXPECT_EQ(qv_testkit::run_awaitable(
                io_, operations::handle_btrfs_clone(runner, server::PathLookupLanes::create(),
                                                    checked(mount() / "swapped/victim"),
                                                    checked(mount() / "copy"), std::nullopt)),
            types::error_reply("Btrfs subvolume " + (mount() / "swapped/victim").string() +
                               " does not exist"));
  // Here the source is good and the link lies on the way to the destination, so the refusal comes
  // from making the snapshot and not from the check of the source.
  const auto redirected = qv_testkit::run_awaitable(
      io_,
      operations::handle_btrfs_clone(runner, server::PathLookupLanes::create(), checked(source_),
                                     checked(mount() / "swapped/copy"), std::nullopt));
  const auto* error = std::get_if<types::response::ErrorText>(&redirected);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(std::string(error->value.begin(), error->value.end())
                  .starts_with("Failed to create Btrfs snapshot " +
                               (mount() / "swapped/copy").string() + " from " + source_.string() +
                               ": "));
  EXPECT_TRUE(fs::exists(victim / "kept"));
  EXPECT_FALSE(fs::exists(elsewhere / "copy"));
}

TEST_F(BtrfsVolumeTest, APeerIsJudgedOnlyInTheDirectoryTheDaemonActsIn) {
  // What the allowlist resolved leads into the peer's own directory behind
  // root's private one, while the peer's lookup, made afterwards, reaches a
  // directory it may write: as if a link of the peer's was turned between
  // the two. The daemon must not act where the peer's lookup did not lead.
  constexpr ::uid_t kPeer = 501;
  const fs::path writable = mount() / "peers";
  const fs::path hidden = mount() / "private" / "peers";
  for (const fs::path& dir : {writable, hidden}) {
    // Only the last directory is handed to the peer, so private stays root's and, once it is 0700,
    // closes the way to hidden for uid 501.
    fs::create_directories(dir);
    ASSERT_EQ(::chown(dir.c_str(), kPeer, kPeer), 0);
  }
  fs::permissions(mount() / "private", fs::perms(0700));
  const fs::path seen = volume_->create_subvolume("peers/mine");
  const fs::path acted_on = volume_->create_subvolume("private/peers/mine");
  // The source and both subvolumes called mine belong to the peer, so ownership gives no reason to
  // refuse and the directory they are reached through decides.
  for (const fs::path& path : {seen, acted_on, source_})
    ASSERT_EQ(::chown(path.c_str(), kPeer, kPeer), 0);
  const operations::CommandRunner runner;
  // For `made` the request names peers/made, while the resolved path is private/peers/made.
  const auto swapped = [&](const std::string& name) {
    return operations::BtrfsPath{.requested = (writable / name).string(),
                                 .resolved = hidden / name};
  };
  const server::PeerCredentials peer{kPeer, kPeer};

  EXPECT_EQ(qv_testkit::run_awaitable(io_, operations::handle_btrfs_clone(
                                               runner, server::PathLookupLanes::create(),
                                               {.requested = source_.string(), .resolved = source_},
                                               swapped("made"), peer)),
            types::error_reply("Btrfs path " + (writable / "made").string() +
                               " is not reachable by the requesting uid 501"));
  EXPECT_FALSE(fs::exists(hidden / "made"));
  // Deletion answers as if nothing were there, where clone and qgroup show say that the path is
  // not reachable. Each reply names the requested path and not the hidden one.
  EXPECT_EQ(qv_testkit::run_awaitable(
                io_, operations::handle_btrfs_delete(runner, server::PathLookupLanes::create(),
                                                     swapped("mine"), peer, nullptr)),
            types::error_reply("Btrfs subvolume " + seen.string() + " does not exist"));
  EXPECT_TRUE(fs::exists(acted_on));
  EXPECT_EQ(qv_testkit::run_awaitable(
                io_, operations::handle_btrfs_qgroup_show(runner, server::PathLookupLanes::create(),
                                                          swapped("mine"), peer)),
            types::error_reply("Btrfs path " + seen.string() +
                               " is not reachable by the requesting uid 501"));
}

TEST_F(BtrfsVolumeTest, DeleteRemovesNestedSubvolumesToo) {
  // Nested two levels deep, one of them below a plain directory; the
  // installed btrfs-progs may or may not delete recursively itself.
  const fs::path inner = volume_->create_subvolume("source/inner");
  write_file(inner / "f", "x");
  (void)volume_->create_subvolume("source/inner/deeper");
  (void)volume_->create_subvolume("source/dir/beside");
  // A sibling outside source, which must outlive the deletion of the tree.
  const fs::path other = volume_->create_subvolume("other");

  EXPECT_EQ(process(request::DeleteBtrfs{text(source_.string())}), types::success_reply());
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_TRUE(fs::exists(other));
  // A second deletion finds no subvolume, so it is an error and not a repeated success.
  EXPECT_EQ(process(request::DeleteBtrfs{text(source_.string())}),
            types::error_reply("Btrfs subvolume " + source_.string() + " does not exist"));
}

TEST_F(BtrfsVolumeTest, ANestedNameThatForgesListingLinesCannotReachOutsideTheTree) {
  const fs::path other = volume_->create_subvolume("other");
  write_file(other / "kept", "another tree");
  // Its name continues with a line that looks like a `list -o` line naming
  // the tree beside it. (A name holds no "/", so no forged line can name a
  // path below the tree.)
  (void)volume_->create_subvolume("source/inner\nID 300 gen 1 top level 5 path other");

  // A reader that split a listing on newlines would take the second half of the name for a
  // subvolume `other` at the top of the volume and delete that too.
  EXPECT_EQ(process(request::DeleteBtrfs{text(source_.string())}), types::success_reply());
  EXPECT_FALSE(fs::exists(source_));
  EXPECT_TRUE(fs::exists(other / "kept"));
}

// Whether the subvolume at `path` is read-only.
bool read_only(qv_testkit::LoopBtrfs& volume, const fs::path& path) {
  // The property command prints `ro=true` or `ro=false`, and `-ts` makes it treat the path as a
  // subvolume.
  return volume.btrfs({"property", "get", "-ts", path.string(), "ro"}).starts_with("ro=true");
}

// Entries of `dir` whose name begins with `prefix`.
std::vector<std::string> names_beginning(const fs::path& dir, std::string_view prefix) {
  // Looks only at the direct entries of dir, in whatever order the directory gives them, so a
  // caller that expects several names must not rely on their order.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix))
      found.push_back(entry.path().filename().string());
  }
  return found;
}

// Each row makes a host call fail at another stage of the deletion, then checks that the surviving
// names, owners, read-only flags and contents are as before and that the journal is empty. The
// rows share one tree, so the row that deletes something has to come last: no later row would find
// the whole tree again.
TEST_F(BtrfsVolumeTest, ADeletionThatStopsHalfwayPutsBackEveryNameAndFlag) {
  // The tree as the deletion holds it: the top (0), then its children in
  // the order of their ids, then theirs; deleted from the last.
  const fs::path inner = volume_->create_subvolume("source/inner");          // 1
  const fs::path beside = volume_->create_subvolume("source/dir/beside");    // 2
  const fs::path deeper = volume_->create_subvolume("source/inner/deeper");  // 3
  // Owners of their own, which the deletion takes while it runs.
  for (const fs::path& root : {source_, inner})
    ASSERT_EQ(::chown(root.c_str(), 501, 20), 0);
  // One read-only subvolume among writable ones shows both mistakes: a flag left cleared and a
  // flag left set.
  volume_->btrfs({"property", "set", "-ts", inner.string(), "ro", "true"});
  // Kept in the order of the numbers above, because deleted_before counts from the end.
  const std::vector<fs::path> tree = {source_, inner, beside, deeper};
  const qv_testkit::TempDir journal_dir;
  using qv_platform::HostCall;
  // In the last two rows the name picks a subvolume by its number in the holding directory: `3`
  // fails the first deletion, before anything is gone, and `0` fails the last, when three of the
  // four are.
  const struct {
    std::string_view step;
    HostCall call;
    std::string name;            // the failing call's path holds it
    std::size_t deleted_before;  // how many of the tree, from its end
  } rows[] = {
      {"recording the deletion", HostCall::Fsync, "", 0},
      {"making the holding directory", HostCall::Mkdirat, ".qv-deleting-", 0},
      {"handing the top to root", HostCall::Fchown, "", 0},
      {"freezing the top", HostCall::BtrfsSubvolSetflags, "", 0},
      {"listing the nested ones", HostCall::BtrfsGetSubvolRootref, "", 0},
      {"placing a nested one", HostCall::BtrfsInoLookupUser, "", 0},
      {"deleting the deepest", HostCall::BtrfsSnapDestroy, "3", 0},
      {"deleting the top", HostCall::BtrfsSnapDestroy, "0", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    // A new twin for each row keeps the failure set for one row from reaching the next.
    const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
    const auto journal = operations::DeletionJournal::open(*host, journal_dir.path() / "journal");
    ASSERT_TRUE(journal) << journal.error().text();
    host->fail_next(row.call, EIO, row.name);
    const operations::CommandRunner runner(host);
    const auto reply = qv_testkit::run_awaitable(
        io_, operations::handle_btrfs_delete(runner, server::PathLookupLanes::create(),
                                             {.requested = source_.string(), .resolved = source_},
                                             std::nullopt, &*journal));
    const auto* error = std::get_if<types::response::ErrorText>(&reply);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(std::string(error->value.begin(), error->value.end())
                    .starts_with("Failed to delete Btrfs subvolume " + source_.string() + ": "));

    for (std::size_t index = 0; index < tree.size(); ++index) {
      // With four in the tree and deleted_before at 3, indexes 1 to 3 are gone and only the top is
      // left; at 0 all four must still be there.
      const bool deleted = index >= tree.size() - row.deleted_before;
      EXPECT_EQ(fs::exists(tree[index]), !deleted) << tree[index];
      if (!deleted) {
        EXPECT_EQ(read_only(*volume_, tree[index]), tree[index] == inner) << tree[index];
        using Owner = std::pair<::uid_t, ::gid_t>;
        // source_ and inner were given to 501:20 above and have to come back to it, while the
        // other two were root's from the start.
        const Owner owner =
            tree[index] == source_ || tree[index] == inner ? Owner(501, 20) : Owner(0, 0);
        EXPECT_EQ(owner_and_group(tree[index]), owner) << tree[index];
      }
    }
    EXPECT_TRUE(fs::exists(source_ / "dir/file"));
    EXPECT_EQ(names_beginning(mount(), ".qv-deleting-"), std::vector<std::string>{});
    EXPECT_EQ(journal->entries(), std::vector<operations::JournalEntry>{}) << "nothing to undo";
  }
  // Nothing is left in the way of a deletion that runs through.
  EXPECT_EQ(process(request::DeleteBtrfs{text(source_.string())}), types::success_reply());
  EXPECT_FALSE(fs::exists(source_));
}

TEST_F(BtrfsVolumeTest, ReadOnlySubvolumesAreDeletedAsAnyOther) {
  const fs::path inner = volume_->create_subvolume("source/inner");
  // A nested subvolume is an entry of its parent, and a read-only parent does not let an entry be
  // removed, so the flag on source_ stands in the way of deleting inner.
  for (const fs::path& subvolume : {inner, source_})
    volume_->btrfs({"property", "set", "-ts", subvolume.string(), "ro", "true"});

  EXPECT_EQ(process(request::DeleteBtrfs{text(source_.string())}), types::success_reply());
  EXPECT_FALSE(fs::exists(source_));
}

TEST_F(BtrfsVolumeTest, QgroupUsageIsWhatTheToolReportsAndQuotaOffIsNamed) {
  // Usage counts lag behind writes until a commit, so the sync and the rescan, which `-w` waits
  // for, settle them before they are compared.
  volume_->btrfs({"filesystem", "sync", mount().string()});
  volume_->btrfs({"quota", "rescan", "-w", mount().string()});
  // `--raw` prints plain byte counts, and `-f` limits the table to this path's own qgroup.
  const std::string shown =
      volume_->btrfs({"qgroup", "show", "-e", "--raw", "-f", source_.string()});
  std::istringstream lines(shown);
  std::string line;
  std::uint64_t referenced = 0;
  std::uint64_t exclusive = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id;
    // The heading and the rule below it have no slash in their first field, while a qgroup id such
    // as 0/256 does, so the first match is the data line.
    if (fields >> id && id.find('/') != std::string::npos) {
      // The tool prints referenced first, while the reply compared below takes exclusive first.
      fields >> referenced >> exclusive;
      break;
    }
  }
  // Zero would mean that no data line was read, and the comparison below would then prove nothing
  // about the tool's numbers.
  ASSERT_GT(referenced, 0U) << shown;
  // Root and a peer that reaches the subvolume (through the directory held
  // for it) are told the same.
  for (const auto& peer : {std::optional<server::PeerCredentials>{},
                           std::optional(server::PeerCredentials{501, 20})}) {
    const auto shown_to = process(request::QgroupShowBtrfs{text(source_.string())}, peer);
    // Taken out only to print the reason when the comparison fails.
    const auto* refusal = std::get_if<types::response::ErrorText>(&shown_to);
    EXPECT_EQ(shown_to, types::Response(types::response::BtrfsQgroupUsage{{exclusive, referenced}}))
        << (refusal != nullptr ? std::string(refusal->value.begin(), refusal->value.end()) : "");
  }

  // Quotas go off last, as the usage checks above need them. The reply must then begin with a
  // fixed code, and the text after it is left open.
  volume_->btrfs({"quota", "disable", mount().string()});
  const auto disabled = process(request::QgroupShowBtrfs{text(source_.string())});
  const auto* error = std::get_if<types::response::ErrorText>(&disabled);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(
      std::string(error->value.begin(), error->value.end()).starts_with("btrfs_qgroup_disabled: "))
      << std::string(error->value.begin(), error->value.end());
}

}  // namespace
