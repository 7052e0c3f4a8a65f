/*
 * Checks how a core knows its callers and what it lets them do. Tests register processes under
 * pids, then ask permission questions by pid, so registration has to come before a check that
 * depends on identity. The permission tests turn enforcement on through the configuration and
 * compare the verdicts, and where a sticky directory decides, also the lines left in a log file.
 * Branch bindings hang on the same process table and pass from one process to another at
 * registration. The remaining tests cover open handles, which hold share modes and count against a
 * cap, and two free functions for path blacklists and group digests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "fs_test_support.hpp"
#include "quorvelfs_core/siphash.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::add_dir;
using testing::add_file;
using testing::make_core;
using testing::NodeSpec;

// Root bypass is off unless asked for, so in most tests here uid 0 goes through the same class
// check as other callers, and a test that wants the bypass has to say so.
FsConfig enforcing(bool root_bypass = false) {
  FsConfig config;
  config.security.enforce_posix_permissions = true;
  config.security.root_bypass_permissions = root_bypass;
  return config;
}

// The primary gid joins the group list if it is missing, at the end, and repeats are dropped in
// favour of their first place. So {5, 3, 5} with gid 3 becomes {5, 3}, while {7} with gid 20
// becomes {7, 20}.
TEST(Registration, BuildsTheGroupListAndKeepsTheFirstIdentityStable) {
  auto core = make_core();
  EXPECT_EQ(core->register_process_with_groups(10, 10, 501, 3, {5, 3, 5}), 10u);
  EXPECT_EQ(core->processes().user(10), (User{{5, 3}, 501, 3}));
  core->register_process_with_groups(11, 11, 501, 20, {});
  EXPECT_EQ(core->processes().user(11)->groups, (std::vector<std::uint32_t>{20}));
  core->register_process_with_groups(12, 12, 501, 20, {7});
  EXPECT_EQ(core->processes().user(12)->groups, (std::vector<std::uint32_t>{7, 20}));
  EXPECT_FALSE(core->processes().user(99));

  // An upsert replaces the whole identity of a known pid and reports true. Pid 13 was not
  // registered, so the same call reports false for it instead of adding it.
  EXPECT_TRUE(core->processes().upsert_identity(10, 502, 4, {4}));
  EXPECT_EQ(core->processes().user(10), (User{{4}, 502, 4}));
  EXPECT_FALSE(core->processes().upsert_identity(13, 1, 1, {1}));
}

// A binding is copied at registration by following group keys from process to process until a
// bound one is found. The copy then stands on its own, which is why 101 and 102 stay on the
// feature branch after the binding they took it from has gone.
TEST(Registration, NewProcessesInheritTheBindingAlongTheirGroupKeys) {
  auto core = make_core();
  const BranchId feature{0xfeed};
  core->register_process_with_groups(100, 100, 501, 20, {});
  // An unbound process still has a branch: branch_of falls back to branch 0, while binding tells
  // the two states apart by returning nothing.
  EXPECT_EQ(core->processes().branch_of(100), BranchId{0});
  EXPECT_EQ(core->processes().binding(100), std::nullopt);
  {
    TemporaryBranchBinding bound(core->processes(), 100, feature);
    // 101's key is 100 (bound); 102's key is 101, whose key leads to 100.
    core->register_process_with_groups(101, 100, 501, 20, {});
    core->register_process_with_groups(102, 101, 501, 20, {});
    // Re-registration never inherits again.
    core->register_process_with_groups(100, 100, 501, 20, {});
  }
  // Pid 100 had no binding before the scope, so its end leaves none. The re-registration inside
  // the scope did not turn the temporary binding into a lasting one either.
  EXPECT_EQ(core->processes().binding(100), std::nullopt) << "binding restored";
  EXPECT_EQ(core->processes().branch_of(101), feature);
  EXPECT_EQ(core->processes().branch_of(102), feature);

  // The walk ends at a key that belongs to no registered process, and the newcomer stays unbound.
  core->register_process_with_groups(200, 4242, 501, 20, {});  // unknown key
  EXPECT_EQ(core->processes().binding(200), std::nullopt);
  // 301 -> 302 -> 301: a cycle ends the walk without a binding.
  core->register_process_with_groups(301, 302, 501, 20, {});
  // This closes the cycle, since 301 named 302 before 302 existed. Registering 303 then starts a
  // walk at 301 that would go round for ever if visited keys were not noticed or the steps not
  // limited.
  core->register_process_with_groups(302, 301, 501, 20, {});
  core->register_process_with_groups(303, 301, 501, 20, {});
  EXPECT_EQ(core->processes().binding(303), std::nullopt);

  {
    // Unlike 100, pid 101 already holds a binding here, the inherited one, so the scope has a
    // value to put back rather than a binding to remove.
    TemporaryBranchBinding outer(core->processes(), 101, BranchId{5});
    EXPECT_EQ(core->processes().branch_of(101), BranchId{5});
  }
  EXPECT_EQ(core->processes().branch_of(101), feature) << "the previous binding comes back";
}

// The class rule: who may read, write or search a node.
TEST(Permissions, ClassMatrix) {
  // The first three fields describe the caller; mode, owner and group describe the node. Then come
  // the access wanted, the configured root bypass and the expected verdict.
  struct Case {
    std::uint32_t uid;
    std::uint32_t gid;
    std::vector<std::uint32_t> groups;
    std::uint32_t mode, owner, group;
    bool read, write, exec;
    bool bypass;
    bool allowed;
  };
  // One class is picked and its three bits decide alone, with no fall through to a wider class.
  // The owner 501 is refused under 0070 although group 20 would grant it. Caller 502 with primary
  // gid 30 matches group 20 through its supplementary list, so 0040 gives it the group digit 4:
  // reading passes, writing fails.
  const Case cases[] = {
      // owner class
      {501, 20, {20}, 0700, 501, 20, true, true, true, false, true},
      {501, 20, {20}, 0070, 501, 20, true, false, false, false, false},  // owner bits only
      // group class, via primary gid or a supplementary group
      {502, 20, {20}, 0070, 501, 20, true, true, true, false, true},
      {502, 30, {30, 20}, 0040, 501, 20, true, false, false, false, true},
      {502, 30, {30, 20}, 0040, 501, 20, false, true, false, false, false},
      // other class
      {503, 30, {30}, 0007, 501, 20, true, true, true, false, true},
      {503, 30, {30}, 0770, 501, 20, true, false, false, false, false},
      // nothing wanted is always allowed
      {503, 30, {30}, 0000, 501, 20, false, false, false, false, true},
      // uid 0 is an ordinary caller without the bypass
      {0, 0, {0}, 0755, 501, 20, false, true, false, false, false},
      {0, 0, {0}, 0755, 501, 20, false, true, false, true, true},
      {0, 0, {0}, 0000, 501, 20, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // The bypass is part of the configuration, so a case needs a core of its own.
    auto core = make_core(enforcing(c.bypass));
    Node node = testing::make_node(Node::File{}, {c.mode, c.owner, c.group});
    // User takes groups first, then uid and gid, which is not the order of the fields in Case.
    const User user{c.groups, c.uid, c.gid};
    EXPECT_EQ(core->permissions().allows(node, user, Access{c.read, c.write, c.exec}), c.allowed)
        << "uid " << c.uid << " mode " << std::oct << c.mode;
  }
  // Without enforcement the mode is not consulted: caller 9 gets full access to a node of mode 0
  // that belongs to uid 1.
  auto relaxed = make_core();
  EXPECT_TRUE(relaxed->permissions().allows(testing::make_node(Node::File{}, {0, 1, 1}),
                                            User{{9}, 9, 9}, Access::all()));
}

// A file that is missing or cannot be opened yields an empty string, so a log that was not written
// shows up as a failed comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Mode 01777 grants write and search to everyone, so the ordinary class check passes and the
// sticky rule alone decides. It lets a caller change an entry if it owns the entry or the
// directory.
TEST(Permissions, StickyDirectoriesProtectOtherUsersEntries) {
  qv_testkit::TempDir logs;
  const auto log_path = logs.path() / "sticky.log";
  auto core = make_core(enforcing());
  core->permissions().sticky_log().set_path(log_path);
  const NodeId sticky = add_dir(*core, kRootNodeId, "tmp", NodeSpec{01777, 501, 20});
  const NodeId mine = add_file(*core, sticky, "mine", NodeSpec{0644, 502, 20});
  const NodeId theirs = add_file(*core, sticky, "theirs", NodeSpec{0644, 503, 20});
  const Node mine_node = *core->upper_tree().node(BranchId{0}, mine);
  const Node theirs_node = *core->upper_tree().node(BranchId{0}, theirs);
  // Pids double as uids to keep the checks readable, apart from pid 1, which stands for uid 0. Pid
  // 99 is left out on purpose to serve as the unregistered caller below.
  for (Pid pid : {501u, 502u, 503u, 1u}) {
    core->register_process_with_groups(pid, pid, pid == 1 ? 0 : pid, 20, {});
  }
  EXPECT_TRUE(testing::check_directory_change(*core, 502, sticky, &mine_node));
  EXPECT_EQ(testing::check_directory_change(*core, 502, sticky, &theirs_node).error(),
            FsErrorKind::AccessDenied);
  EXPECT_TRUE(testing::check_directory_change(*core, 501, sticky, &theirs_node));
  EXPECT_TRUE(testing::check_directory_change(*core, 1, sticky, &theirs_node))
      << "uid 0 passes the rule";
  EXPECT_TRUE(testing::check_directory_change(*core, 99, sticky, &theirs_node)) << "unregistered";

  const std::string id = std::to_string(sticky);
  // Five decisions leave three lines, in the order they were made. The calls by uid 0 and by the
  // unregistered pid pass without being logged. The mode is printed in octal with its sticky bit,
  // and the path is that of the directory, not of the child.
  EXPECT_EQ(read_file(log_path),
            "allow dir_id=" + id +
                " dir_uid=501 child_uid=502 child_kind=file user_uid=502 mode=1777 path=/tmp\n"
                "deny dir_id=" +
                id +
                " dir_uid=501 child_uid=503 child_kind=file user_uid=502 mode=1777 path=/tmp\n"
                "allow dir_id=" +
                id +
                " dir_uid=501 child_uid=503 child_kind=file user_uid=501 mode=1777 path=/tmp\n");
  // The file did not exist before the first decision, so these are the permissions the log gives a
  // file it creates.
  struct stat status {};
  ASSERT_EQ(::stat(log_path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "private to its owner";
}

// The link dangles: its target does not exist yet. An open that followed it with permission to
// create would bring the decoy into being, so the decoy's absence shows that the link was not
// followed.
TEST(Permissions, StickyLogNeverFollowsALinkPlantedInItsPlace) {
  qv_testkit::TempDir logs;
  const auto log_path = logs.path() / "sticky.log";
  const auto decoy = logs.path() / "decoy";
  ASSERT_EQ(::symlink(decoy.c_str(), log_path.c_str()), 0);
  auto core = make_core(enforcing());
  core->permissions().sticky_log().set_path(log_path);
  const NodeId sticky = add_dir(*core, kRootNodeId, "s", NodeSpec{01777, 501, 20});
  const NodeId child = add_file(*core, sticky, "f", NodeSpec{0644, 503, 20});
  core->register_process_with_groups(502, 502, 502, 20, {});
  const Node child_node = *core->upper_tree().node(BranchId{0}, child);
  EXPECT_EQ(testing::check_directory_change(*core, 502, sticky, &child_node).error(),
            FsErrorKind::AccessDenied)
      << "the log never changes the outcome";
  EXPECT_FALSE(std::filesystem::exists(decoy)) << "the link target was created";
}

// A sticky directory with a foreign child, and the decision that logs it.
struct StickyDecision {
  // Caller 502 owns neither the directory (501) nor the child (503), so decide() is refused and
  // has a deny line to log. The child is kept out of the trees, because the check takes the node
  // itself by pointer.
  explicit StickyDecision(FsConfig config = enforcing()) : core(make_core(config)) {
    sticky = add_dir(*core, kRootNodeId, "s", NodeSpec{01777, 501, 20});
    child = testing::make_node(Node::File{}, {0644, 503, 20});
    core->register_process_with_groups(502, 502, 502, 20, {});
  }
  FsResult<void> decide() { return testing::check_directory_change(*core, 502, sticky, &child); }

  // Built in the initialiser list, because the constructor body already needs it to add the
  // directory and register the caller.
  std::unique_ptr<FsCore> core;
  NodeId sticky = 0;
  Node child;
};

// Opening a FIFO for writing normally blocks until somebody opens it for reading. Without care in
// the log, whoever creates a FIFO at its path could stall a permission decision indefinitely.
TEST(StickyLog, AFifoPlantedAtItsPathNeverHoldsADecision) {
  qv_testkit::TempDir logs;
  const auto log_path = logs.path() / "sticky.log";
  ASSERT_EQ(::mkfifo(log_path.c_str(), 0666), 0);
  StickyDecision decision;
  decision.core->permissions().sticky_log().set_path(log_path);
  // The async policy matters: a deferred task would not start until waited for, and the timed wait
  // below would report it as deferred, not ready.
  auto decided = std::async(std::launch::async, [&] { return decision.decide(); });
  if (decided.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A reader lets the blocked open go on, so the test can end.
    const qv_base::UniqueFd reader(::open(log_path.c_str(), O_RDONLY | O_NONBLOCK));
    // The reader has to stay open until the decision returns, so the wait sits in the same scope.
    // Leaving without it would hang as well, because the future of an async task blocks in its
    // destructor until the task ends.
    decided.wait();
    FAIL() << "the decision waited for a reader of the log";
  }
  EXPECT_EQ(decided.get().error(), FsErrorKind::AccessDenied);
}

// What already lies at the path is used if it is a regular file owned by the user the engine runs
// as. A file of another owner is left untouched, and the decision itself is the same in both
// cases.
TEST(StickyLog, OnlyARegularFileOfTheEnginesOwnUserReceivesLines) {
  qv_testkit::TempDir logs;
  const auto log_path = logs.path() / "sticky.log";
  StickyDecision decision;
  decision.core->permissions().sticky_log().set_path(log_path);

  std::ofstream(log_path) << "";
  // Giving a file away takes root, so this half runs only for uid 0. Other users go straight to
  // the check on a file of their own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(log_path.c_str(), 1234, 1234), 0);
    EXPECT_FALSE(decision.decide());
    EXPECT_EQ(read_file(log_path), "") << "a file planted by another user";
    // Ownership must return to uid 0 before the next decision, or that one would be skipped like
    // the first and the final expectation would fail.
    ASSERT_EQ(::chown(log_path.c_str(), 0, 0), 0);
  }
  EXPECT_FALSE(decision.decide());
  EXPECT_NE(read_file(log_path).find("deny dir_id="), std::string::npos);
}

TEST(StickyLog, LivesInTheUsersStateDirectoryUnlessMoved) {
  qv_testkit::TempDir state;
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  // The core has to be built while the variable is set. It is unset again before the decision, so
  // the log path must have been settled during construction, and later changes to the environment
  // do not move it.
  StickyDecision decision;
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_FALSE(decision.decide());
  EXPECT_NE(read_file(state.path() / "quorvelfs/quorvelfs-sticky.log").find("deny dir_id="),
            std::string::npos);
}

// The log normally names a directory by its path. If no path can be found, it writes inode: and
// the node id, so the line still identifies the directory.
TEST(Permissions, StickyLogNamesUnreachableDirectoriesByInode) {
  qv_testkit::TempDir logs;
  auto core = make_core(enforcing());
  core->permissions().sticky_log().set_path(logs.path() / "sticky.log");
  // A sticky directory that no name leads to.
  Node orphan = testing::make_node(Node::Dir{}, {01777, 501, 20});
  // Inserting straight into the node table gives the directory an id and a node but no entry in a
  // parent, which add_dir would have made.
  orphan.id = core->upper_tree().allocate_node_id();
  core->node_tables()->lock()->insert(BranchId{0}, orphan.id, orphan);
  core->register_process_with_groups(502, 502, 502, 20, {});
  const Node child = testing::make_node(Node::File{}, {0644, 503, 20});
  EXPECT_FALSE(testing::check_directory_change(*core, 502, orphan.id, &child));
  EXPECT_NE(read_file(logs.path() / "sticky.log").find("path=inode:" + std::to_string(orphan.id)),
            std::string::npos);
}

// Changing a directory's entries takes both write and search on the directory. Under 0755 the
// owner's 7 has both, while the group's 5 and the others' 5 lack write.
TEST(Permissions, DirectoryWritesNeedWriteAndSearch) {
  qv_testkit::TempDir logs;
  auto core = make_core(enforcing());
  core->permissions().sticky_log().set_path(logs.path() / "sticky.log");
  const NodeId dir = add_dir(*core, kRootNodeId, "d", NodeSpec{0755, 501, 20});
  core->register_process_with_groups(501, 501, 501, 20, {});
  core->register_process_with_groups(502, 502, 502, 20, {});
  core->register_process_with_groups(1, 1, 0, 0, {});
  EXPECT_TRUE(testing::check_creation(*core, 501, dir));
  // Caller 502 shares group 20 with the directory, so the group digit applies and refuses it.
  EXPECT_EQ(testing::check_creation(*core, 502, dir).error(), FsErrorKind::AccessDenied);
  EXPECT_EQ(testing::check_creation(*core, 1, dir).error(), FsErrorKind::AccessDenied)
      << "uid 0 without the bypass is an 'other' caller";
  // A missing directory is reported as NotFound, not as a refusal, for creations and changes
  // alike.
  EXPECT_EQ(testing::check_creation(*core, 501, 999).error(), FsErrorKind::NotFound);
  // A null child means there is no existing entry to protect. The sticky rule then has nothing to
  // compare, but the write check on the directory still applies.
  EXPECT_EQ(testing::check_directory_change(*core, 502, dir, nullptr).error(),
            FsErrorKind::AccessDenied);
  EXPECT_EQ(testing::check_directory_change(*core, 501, 999, nullptr).error(),
            FsErrorKind::NotFound);

  // A move to another parent is judged more strictly than a plain change: in a sticky directory
  // the caller's uid must equal the uid passed last. Owning the directory, which was enough in the
  // sticky test above, does not help here.
  const NodeId sticky = add_dir(*core, kRootNodeId, "t", NodeSpec{01777, 501, 20});
  EXPECT_TRUE(testing::check_cross_parent(*core, 502, sticky, 502));
  EXPECT_EQ(testing::check_cross_parent(*core, 501, sticky, 502).error(), FsErrorKind::AccessDenied)
      << "the directory's owner is not exempt";
  EXPECT_EQ(testing::check_cross_parent(*core, 1, sticky, 502).error(), FsErrorKind::AccessDenied)
      << "nor is uid 0 without the bypass";
  // Caller 502 may not write to this 0755 directory and still passes, so this check covers the
  // sticky rule alone and leaves write access to the others.
  EXPECT_TRUE(testing::check_cross_parent(*core, 502, dir, 777)) << "not sticky";
}

// The file type bits are cut off first: 0106755 & 07777 is 06755. Set-group-id (02000) is then
// dropped from a file whose group the caller is not in, so for group 99 caller 501 gets 04755.
// Directories keep it.
TEST(Permissions, ModeChangesAreSanitised) {
  auto core = make_core(enforcing());
  core->register_process_with_groups(501, 501, 501, 20, {});
  core->register_process_with_groups(502, 502, 502, 20, {});
  core->register_process_with_groups(1, 1, 0, 0, {});
  const Node in_group = testing::make_node(Node::File{}, {0644, 501, 20});
  const Node other_group = testing::make_node(Node::File{}, {0644, 501, 99});
  const Node directory = testing::make_node(Node::Dir{}, {0755, 501, 99});
  EXPECT_EQ(testing::sanitize_mode_change(*core, 501, in_group, 0106755), 06755u);
  EXPECT_EQ(testing::sanitize_mode_change(*core, 501, other_group, 06755), 04755u);
  EXPECT_EQ(testing::sanitize_mode_change(*core, 501, directory, 06755), 06755u);
  // Changing the mode belongs to the owner, and being in the file's group is not enough. The error
  // is OperationNotPermitted, distinct from the AccessDenied of a failed class check.
  EXPECT_EQ(testing::sanitize_mode_change(*core, 502, in_group, 0600).error(),
            FsErrorKind::OperationNotPermitted);
  EXPECT_EQ(testing::sanitize_mode_change(*core, 1, other_group, 06755), 06755u)
      << "uid 0 keeps all";
  // Without enforcement a caller who is not the owner may change the mode, but the result is still
  // cut to the twelve mode bits.
  EXPECT_EQ(testing::sanitize_mode_change(*make_core(), 502, in_group, 0177777), 07777u);
}

// The node is changed in place and reused, so the order counts: the owner and uid 0 come first and
// must leave 06755 alone, then uid 502 strips 06000 and leaves 0755. Directories are exempt, as
// their bits do not make a program run under another identity.
TEST(Permissions, UnprivilegedWritesClearSetIdBits) {
  Node node = testing::make_node(Node::File{}, {06755, 501, 20});
  Permissions::clear_setid_bits_after_unprivileged_write(node, 501);
  EXPECT_EQ(node.mode, 06755u);
  Permissions::clear_setid_bits_after_unprivileged_write(node, 0);
  EXPECT_EQ(node.mode, 06755u);
  Permissions::clear_setid_bits_after_unprivileged_write(node, 502);
  EXPECT_EQ(node.mode, 0755u);
  Node directory = testing::make_node(Node::Dir{}, {06755, 501, 20});
  Permissions::clear_setid_bits_after_unprivileged_write(directory, 502);
  EXPECT_EQ(directory.mode, 06755u);
}

// What a new owner or group leaves of a file's set-id bits, as Linux
// decides it; the file's group is 20.
TEST(Permissions, AnOwnerChangeKeepsSetGroupIdThatRunsNothingAsTheGroup) {
  // The changer is whoever makes the change, not the new owner. None stands for a process without
  // a registered identity, which the cases treat like root.
  struct Case {
    const char* label;
    bool directory;
    std::uint32_t mode;
    std::optional<User> changer;  // none: unregistered
    std::uint32_t kept;
  };
  const User root{{0}, 0, 0};
  const User member{{20}, 501, 20};
  const User outsider{{30}, 501, 30};
  // On files set-user-id goes. Set-group-id goes too if the group may execute (0010) or if the
  // changer is neither root nor in the file's group. So 06644 becomes 02644 for root, and 06755
  // becomes 0755.
  const Case cases[] = {
      {"set-group-id alone stays", false, 02644, root, 02644},
      {"set-user-id goes", false, 06644, root, 02644},
      {"with group execute both go", false, 06755, root, 0755},
      {"a member of the group keeps it", false, 02644, member, 02644},
      {"an outsider could not have set it", false, 02644, outsider, 0644},
      {"an unregistered changer", false, 02644, std::nullopt, 02644},
      {"a directory keeps both", true, 06775, outsider, 06775},
  };
  // Dir and File are unrelated types, so one arm is wrapped in Node::Kind to give the conditional
  // a common type.
  for (const Case& c : cases) {
    const Node node =
        testing::make_node(c.directory ? Node::Kind(Node::Dir{}) : Node::File{}, {c.mode, 501, 20});
    EXPECT_EQ(Permissions::mode_after_owner_change(node, c.changer), c.kept) << c.label;
  }
}

// Two opens of the same node on the same branch must tolerate each other in both directions: what
// the new one wants has to be shared by the held one, and what the held one does has to be shared
// by the new one.
TEST(Permissions, ShareModesOfOpenHandles) {
  auto core = make_core();
  // The lambda returns nothing because ASSERT_TRUE leaves a function with a plain return. A
  // failure ends just this call, not the test.
  auto open_with = [&](NodeId node, BranchId branch, OpenOptions options) {
    Handle handle;
    handle.id = core->handles().next_id();
    handle.branch = branch;
    handle.node = node;
    handle.kind = Handle::File{std::move(options), false, nullptr};
    ASSERT_TRUE(core->handles().insert(std::move(handle)));
  };
  OpenOptions reader;
  reader.read = true;
  // Others may read beside this handle but not write, which is why the writer below conflicts and
  // the plain reader does not.
  reader.share = {ShareMode::Read};
  open_with(7, BranchId{0}, reader);
  OpenOptions writer;
  writer.write = true;
  EXPECT_TRUE(core->handles().share_mode_conflicts(BranchId{0}, 7, writer));
  EXPECT_FALSE(core->handles().share_mode_conflicts(BranchId{1}, 7, writer)) << "other branch";
  EXPECT_FALSE(core->handles().share_mode_conflicts(BranchId{0}, 8, writer)) << "other node";
  OpenOptions plain_reader;
  plain_reader.read = true;
  EXPECT_FALSE(core->handles().share_mode_conflicts(BranchId{0}, 7, plain_reader));
  OpenOptions exclusive_reader;
  exclusive_reader.read = true;
  exclusive_reader.share = {ShareMode::Write};
  EXPECT_TRUE(core->handles().share_mode_conflicts(BranchId{0}, 7, exclusive_reader))
      << "the held handle reads, the request does not share reading";
  // Ids start at 1, so this is the reader inserted above. An id that is not in the table gives an
  // error, not the default branch.
  EXPECT_EQ(core->handles().branch_of(1), BranchId{0});
  EXPECT_EQ(core->handles().branch_of(99).error(), FsErrorKind::InvalidArgument);
}

// The cap is checked on insert, not when an id is handed out: the third handle gets its id and is
// then refused. The refusal leaves the count at 2.
TEST(Permissions, HandleCapCountsEveryOpenHandle) {
  FsConfig config;
  config.limits.max_open_handles = 2;
  auto core = make_core(config);
  for (int i = 0; i < 2; ++i) {
    Handle handle;
    handle.id = core->handles().next_id();
    ASSERT_TRUE(core->handles().insert(std::move(handle)));
  }
  Handle third;
  third.id = core->handles().next_id();
  EXPECT_EQ(core->handles().insert(std::move(third)).error(), FsErrorKind::TooManyOpenFiles);
  EXPECT_EQ(core->stats().open_handles, 2u);
}

// Paths are normalised before comparison, so /secret/ and /secret/./ok match their plain forms.
// They are compared by whole components, which keeps /secretive out. A carve-out counts only
// strictly below the blacklisted path: the entry /secret in that list opens neither /secret itself
// nor /secret/other.
TEST(Permissions, BlacklistHonoursCarveOutsBelowIt) {
  PathPolicyConfig policy;
  policy.blacklisted_paths = {"/secret/"};
  policy.writable_carveouts = {"/secret/./ok", "/secret"};
  EXPECT_FALSE(blacklist_covers(policy, "/secret/ok/file"));
  EXPECT_FALSE(blacklist_covers(policy, "/secret/ok"));
  EXPECT_TRUE(blacklist_covers(policy, "/secret/other"));
  EXPECT_TRUE(blacklist_covers(policy, "/secret"));
  EXPECT_FALSE(blacklist_covers(policy, "/secretive"));
}

// The digest covers the number of groups as eight little-endian bytes, followed by four for each
// group. For {1} that makes 12 bytes, and the length is passed explicitly because the literal
// contains zero bytes that would otherwise end the string.
TEST(Permissions, GroupDigestIsSipHashOfCountAndGroups) {
  EXPECT_EQ(groups_identity_hash({}), siphash13(std::string(8, '\0')));
  EXPECT_EQ(groups_identity_hash({1}), siphash13(std::string("\x01\0\0\0\0\0\0\0\x01\0\0\0", 12)));
}

// Threads work on separate pid ranges (1000 to 1199, 2000 to 2199 and so on), so the expected
// values are exact although they share one table. The group key is the previous pid, whose
// temporary binding ended with its loop pass, so registrations also walk keys while other threads
// write.
TEST(Registration, ConcurrentRegistrationAndLookups) {
  auto core = make_core();
  std::vector<std::thread> threads;
  for (Pid base = 0; base < 4; ++base) {
    threads.emplace_back([&core, base] {
      for (Pid i = 0; i < 200; ++i) {
        const Pid pid = 1000 + base * 1000 + i;
        core->register_process_with_groups(pid, pid - 1, 500 + base, 20, {20, base});
        EXPECT_EQ(core->processes().user(pid)->uid, 500 + base);
        TemporaryBranchBinding bound(core->processes(), pid, BranchId{base + 1});
        EXPECT_EQ(core->processes().branch_of(pid), BranchId{base + 1});
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
}

}  // namespace
}  // namespace quorvelfs_core::vfs
