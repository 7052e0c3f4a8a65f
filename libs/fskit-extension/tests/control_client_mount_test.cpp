// quorvelfs-ctl against a volume served through a real FUSE mount: a
// snapshot, a branch made from it, listed and used through its directory,
// then deleted; the volume's refusals and a directory that is no volume.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mounted_volume.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A hang guard only: the client answers at once.
constexpr std::chrono::seconds kClientLimit{120};

Outcome run(qv_proc_contain::Command command) {
  auto run = qv_proc_contain::bounded_output::probe_output(std::move(command), kClientLimit);
  if (!run) {
    ADD_FAILURE() << run.error().to_string();
    return {};
  }
  return {WIFEXITED(run->status) ? WEXITSTATUS(run->status) : -1, run->standard_output,
          run->standard_error};
}

Outcome ctl(const std::vector<std::string>& arguments) {
  return run(qv_proc_contain::Command(QV_QUORVELFS_CTL).args(arguments));
}

// The client run as `uid` (and the group of that number, no others).
Outcome ctl_as(uid_t uid, const std::vector<std::string>& arguments) {
  const std::string id = std::to_string(uid);
  return run(qv_proc_contain::Command("setpriv")
                 .args({"--reuid=" + id, "--regid=" + id, "--clear-groups", QV_QUORVELFS_CTL})
                 .args(arguments));
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> found;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');)
    found.push_back(field);
  return found;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ControlClientTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const auto missing = qv_testkit::missing_fuse())
      GTEST_SKIP() << *missing;
    mounted_.emplace(256);
  }
  // The client's arguments with the mount and the channel this run uses.
  std::vector<std::string> on_volume(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), mounted_->mount_point().string());
    if (!GetParam().empty())
      arguments.push_back(GetParam());
    return arguments;
  }
  std::optional<MountedVolume> mounted_;
};

TEST_P(ControlClientTest, SnapshotBranchUseAndDelete) {
  const fs::path mount = mounted_->mount_point();
  std::ofstream(mount / "hello.txt") << "from the default tree";

  const Outcome snapshot = ctl(on_volume({"snapshot-create", "--name", "base"}));
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  EXPECT_THAT(snapshot.out, MatchesRegex("[0-9a-f]{32}\tbase\n"));
  const std::string snapshot_id = fields(snapshot.out.substr(0, snapshot.out.size() - 1))[0];

  const Outcome listed_snapshots = ctl(on_volume({"snapshot-list"}));
  ASSERT_EQ(listed_snapshots.exit_code, 0) << listed_snapshots.err;
  EXPECT_EQ(listed_snapshots.out, snapshot_id + "\tbase\n");

  const Outcome branch = ctl(on_volume({"branch-create", snapshot_id, "--name", "work"}));
  ASSERT_EQ(branch.exit_code, 0) << branch.err;
  EXPECT_THAT(branch.out, MatchesRegex("[0-9a-f]{16}\twork\n"));
  const std::string branch_id = fields(branch.out.substr(0, branch.out.size() - 1))[0];

  const Outcome listed = ctl(on_volume({"branch-list"}));
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr(branch_id + "\twork\t" + snapshot_id + "\n"));

  // The branch's directory shows the snapshot's tree and takes writes of its own.
  const fs::path branch_dir = mount / "branches" / branch_id;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(branch_dir))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::Contains("hello.txt"));
  EXPECT_EQ(contents(branch_dir / "hello.txt"), "from the default tree");
  std::ofstream(branch_dir / "new.txt") << "only in the branch";
  EXPECT_EQ(contents(branch_dir / "new.txt"), "only in the branch");
  EXPECT_FALSE(fs::exists(mount / "new.txt"));

  const Outcome deleted = ctl(on_volume({"branch-delete", branch_id}));
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_THAT(deleted.out, MatchesRegex(branch_id + "\t[0-9]+ bytes reclaimed\n"));
  EXPECT_THAT(ctl(on_volume({"branch-list"})).out, ::testing::Not(HasSubstr(branch_id)));
}

// The volume is its owner's: another user can neither make a snapshot nor
// delete the owner's branch, nor list them, and is told who may drive it.
TEST_P(ControlClientTest, AnotherUserIsRefusedAndToldWhoMayDriveTheVolume) {
  QV_SKIP_UNLESS_ROOT();
  if (!qv_testkit::find_program("setpriv"))
    GTEST_SKIP() << "setpriv is not on PATH";
  constexpr uid_t kOtherUser = 65534;
  const fs::path mount = mounted_->mount_point();
  // Let the other user reach the mount through the private scratch directory.
  fs::permissions(mount.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  const Outcome snapshot = ctl(on_volume({"snapshot-create"}));
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  const std::string snapshot_id = fields(snapshot.out.substr(0, snapshot.out.size() - 1))[0];
  const Outcome branch = ctl(on_volume({"branch-create", snapshot_id}));
  ASSERT_EQ(branch.exit_code, 0) << branch.err;
  const std::string branch_id = fields(branch.out.substr(0, branch.out.size() - 1))[0];

  const std::string who = "only uid " + std::to_string(::geteuid()) +
                          " (the user who mounted it) or root may drive this volume";
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"snapshot-create"}, {"branch-delete", branch_id}, {"branch-list"}}) {
    SCOPED_TRACE(arguments[0]);
    const Outcome refused = ctl_as(kOtherUser, on_volume(arguments));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr(who));
    EXPECT_THAT(refused.err, HasSubstr("Permission denied"));
    EXPECT_EQ(refused.out, "");
  }
  const std::string snapshots = ctl(on_volume({"snapshot-list"})).out;
  EXPECT_EQ(std::count(snapshots.begin(), snapshots.end(), '\n'), 1) << snapshots;
  EXPECT_THAT(snapshots, HasSubstr(snapshot_id));
  EXPECT_THAT(ctl(on_volume({"branch-list"})).out, HasSubstr(branch_id));
}

// A refusal names what was asked, with the id, and why where the volume's
// code tells, before the volume's message.
TEST_P(ControlClientTest, ARefusalPrintsTheRequestWhyTheVolumesMessageAndCode) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"branch-delete", "not-a-branch"},
       "quorvelfs-ctl: branch-delete \"not-a-branch\": not a branch ID; one is 16 lowercase "
       "hexadecimal digits (Invalid branch ID, code 22)\n"},
      {{"snapshot-create", "--branch", "123"},
       "quorvelfs-ctl: snapshot-create --branch \"123\": not a branch ID; one is 16 lowercase "
       "hexadecimal digits (InvalidArgument, code 22)\n"},
      {{"branch-create", "nothex"},
       "quorvelfs-ctl: branch-create \"nothex\": not a snapshot ID; one is 32 lowercase "
       "hexadecimal digits (Invalid snapshot ID, code 22)\n"},
      {{"branch-delete", "0000000000000000"},
       "quorvelfs-ctl: branch-delete \"0000000000000000\": the default branch cannot be deleted "
       "(OperationNotPermitted, code 1)\n"},
      {{"branch-delete", "0123456789abcdef"},
       "quorvelfs-ctl: branch-delete \"0123456789abcdef\": no branch 0123456789abcdef (NotFound, "
       "code 2)\n"},
      {{"branch-create", std::string(32, '7')},
       "quorvelfs-ctl: branch-create \"" + std::string(32, '7') + "\": no snapshot " +
           std::string(32, '7') + " (NotFound, code 2)\n"},
      {{"snapshot-create", "--branch", "0123456789abcdef"},
       "quorvelfs-ctl: snapshot-create --branch \"0123456789abcdef\": no branch 0123456789abcdef "
       "(NotFound, code 2)\n"},
  };
  for (const auto& [arguments, err] : cases) {
    const Outcome refused = ctl(on_volume(arguments));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, err);
    EXPECT_EQ(refused.out, "");
  }
}

// Names are bytes a user chose: one that would split its record or read as
// no name is listed quoted, so each line still holds one record and the
// name can be read back.
TEST_P(ControlClientTest, ANameThatWouldBreakItsLineIsListedQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"tab\there", "\"tab\\there\""},
      {"two\nlines", "\"two\\nlines\""},
      {"", "\"\""},
      {"-", "\"-\""},
  };
  for (const auto& [name, field] : cases) {
    const Outcome snapshot = ctl(on_volume({"snapshot-create", "--name", name}));
    ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
    const std::string snapshot_id = snapshot.out.substr(0, 32);
    EXPECT_THAT(snapshot_id, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(snapshot.out, snapshot_id + "\t" + field + "\n");

    const Outcome branch = ctl(on_volume({"branch-create", snapshot_id, "--name", name}));
    ASSERT_EQ(branch.exit_code, 0) << branch.err;
    const std::string branch_id = branch.out.substr(0, 16);
    EXPECT_EQ(branch.out, branch_id + "\t" + field + "\n");

    EXPECT_THAT(ctl(on_volume({"snapshot-list"})).out,
                HasSubstr(snapshot_id + "\t" + field + "\n"));
    EXPECT_THAT(ctl(on_volume({"branch-list"})).out,
                HasSubstr(branch_id + "\t" + field + "\t" + snapshot_id + "\n"));
  }
  // An unnamed snapshot stays apart from all of them.
  const Outcome unnamed = ctl(on_volume({"snapshot-create"}));
  ASSERT_EQ(unnamed.exit_code, 0) << unnamed.err;
  EXPECT_THAT(unnamed.out, MatchesRegex("[0-9a-f]{32}\t-\n"));
}

// The client reads one page first and the rest once the frame's length is
// known: a listing of several pages comes out whole.
TEST_P(ControlClientTest, AListingOfSeveralPagesIsPrintedWhole) {
  const auto engine = quorvelfs_ffi::engine_registry().get_core(mounted_->volume().core_handle());
  const auto snapshot = engine->snapshot_create(std::nullopt);
  ASSERT_TRUE(snapshot);
  constexpr int kBranches = 150;
  for (int i = 0; i < kBranches; ++i)
    ASSERT_TRUE(engine->branch_create_from_snapshot_with_policy(
        *snapshot, "branch-" + std::to_string(i), std::nullopt, std::nullopt));

  const Outcome listed = ctl(on_volume({"branch-list"}));
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_GT(listed.out.size(), 2 * 4096u);
  EXPECT_EQ(std::ranges::count(listed.out, '\n'), kBranches + 1) << "and the default branch";
  for (int i = 0; i < kBranches; ++i)
    EXPECT_THAT(listed.out,
                HasSubstr("\tbranch-" + std::to_string(i) + "\t" + snapshot->to_string() + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Channels, ControlClientTest, ::testing::Values("", "--xattr"),
                         [](const auto& info) {
                           return info.param.empty() ? "ControlFile" : "ControlAttribute";
                         });

TEST(ControlClient, ADirectoryThatIsNoVolumeIsNamed) {
  const qv_testkit::TempDir plain("quorvelfs-ctl");
  for (const std::string channel : {"", "--xattr"}) {
    std::vector<std::string> arguments{plain.path().string(), "branch-list"};
    if (!channel.empty())
      arguments.push_back(channel);
    const Outcome outcome = ctl(arguments);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.err,
                HasSubstr(plain.path().string() + " is not a mounted QuorvelFS volume"));
  }
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
