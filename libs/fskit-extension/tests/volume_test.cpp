// The volume's state, shared helpers, caller identity and lifecycle.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "extension_fixture.hpp"
#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/debug_files.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "qv_testkit/files.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using qv_testkit::read_file;

TEST_F(ExtensionFixture, AFreshVolumeCachesOnlyItsRootDirectory) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  EXPECT_THAT(volume->cached_item_ids(), ElementsAre(kRootItemId));
  const auto root = volume->cached_item(kRootItemId);
  // Compares pointers: the cache must hand out the very object that root() returns, not an equal
  // copy.
  ASSERT_EQ(root, volume->root());
  EXPECT_EQ(root->path(), ItemPath::from_bytes("/"));
  const fskit::ItemAttributes attributes = root->attributes();
  EXPECT_EQ(attributes.type(), fskit::ItemType::directory);
  // 040000 is the directory type bit and 0755 the permissions, so the mode carries the file type
  // as well.
  EXPECT_EQ(attributes.mode(), 040755u);
  EXPECT_EQ(attributes.link_count(), 2u);
  EXPECT_EQ(attributes.size(), 4096u);
  EXPECT_EQ(attributes.alloc_size(), 4096u);
  EXPECT_EQ(attributes.uid(), 0u);
  EXPECT_EQ(attributes.gid(), 0u);
  EXPECT_EQ(attributes.file_id(), kRootItemId);
  EXPECT_EQ(attributes.parent_id(), kRootParentId);
  // An attribute the volume never set must be reported as not valid, so that a reader does not
  // take its default for a real time.
  EXPECT_FALSE(attributes.is_valid(fskit::AttributeFlag::backup_time));
}

TEST_F(ExtensionFixture, EachVolumeHasItsOwnIdentifierAndTheFileSystemsName) {
  const auto first = load_plain_volume();
  const auto second = load_plain_volume();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->volume_id(), second->volume_id());
  EXPECT_EQ(first->volume_name().data(), "QuorvelFS");
}

// The interface has its own numbering, which need not match the host's: 62, 63 and 66 are not
// ELOOP, ENAMETOOLONG and ENOTEMPTY on Linux, so the result cannot be used as an errno directly.
// Numbers outside the table, such as 34, become EIO, and so do negative ones: -22 is not read as
// EINVAL.
TEST(ResultCodes, MapTheInterfacesNumbersToTheHostsErrors) {
  const std::vector<std::pair<std::int32_t, int>> table = {
      {1, EPERM},    {2, ENOENT},   {9, EBADF},   {13, EACCES},       {16, EBUSY},
      {17, EEXIST},  {20, ENOTDIR}, {21, EISDIR}, {22, EINVAL},       {24, EMFILE},
      {28, ENOSPC},  {30, EROFS},   {62, ELOOP},  {63, ENAMETOOLONG}, {66, ENOTEMPTY},
      {95, ENOTSUP}, {5, EIO},      {34, EIO},    {-1, EIO},          {-22, EIO},
  };
  for (const auto& [result, posix] : table) {
    const auto error = qf_result_to_fskit_error(result);
    ASSERT_TRUE(error) << result;
    EXPECT_EQ(error->code, posix) << result;
    EXPECT_TRUE(error->is_posix());
  }
  // Zero is success and yields no error object at all, which is why the results above are tested
  // before they are dereferenced.
  EXPECT_FALSE(qf_result_to_fskit_error(0));
}

TEST(CPath, PassesTheBytesWithOneTerminatorAndNothingElse) {
  EXPECT_EQ(with_null_terminated_c_str("", [](const char* path) { return std::string(path); }), "");
  // The length is given as 10 because the name holds bytes outside ASCII. The lone 0xFF is not
  // valid UTF-8 and the trailing "./" could be normalised away; both must arrive unchanged.
  const std::string raw("/caf\xC3\xA9/\xFF./", 10);
  with_null_terminated_c_str(raw, [&](const char* path) {
    EXPECT_EQ(std::string_view(path, raw.size()), raw);
    EXPECT_EQ(path[raw.size()], '\0');
  });
}

class DebugFilesTest : public ::testing::Test {
 protected:
  qv_testkit::TempDir directory_{"quorvelfs-debug"};
  // The start is 2025-01-31 08:05:09.123 UTC, or 1738310709.123 in seconds since the epoch, the
  // stamp expected on the first line.
  qv_testkit::ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} +
                                 std::chrono::hours(8) + std::chrono::minutes(5) +
                                 std::chrono::seconds(9) + std::chrono::milliseconds(123)};
  // Declared last because its initialiser uses the directory and the clock; members are built in
  // declaration order and destroyed in reverse.
  DebugFiles files_{qv_platform::posix_host_calls(), clock_, directory_.path()};
};

TEST_F(DebugFilesTest, CreateEachFileForItsOwnerAloneAndAppendOneLinePerCall) {
  files_.dbg("reclaim 7");
  // Moves the clock from 09.123 to 10.623. The dbg() line shows the milliseconds, while the
  // debug_log() line has whole seconds and drops the .623, giving 08:05:10.
  clock_.advance(std::chrono::milliseconds(1500));
  files_.dbg("rename a b");
  files_.debug_log("rpc from 12");

  const fs::path debug = directory_.path() / "quorvelfs-debug.txt";
  const fs::path xattr = directory_.path() / "quorvelfs-xattr-debug.log";
  EXPECT_EQ(read_file(debug), "1738310709.123: reclaim 7\n1738310710.623: rename a b\n");
  EXPECT_EQ(read_file(xattr), "2025-01-31 08:05:10 +0000: rpc from 12\n");
  for (const fs::path& path : {debug, xattr}) {
    struct ::stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type and keeps the permission, set-id and sticky bits, so a stray
    // special bit would fail the check too.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
}

// Covers both kinds of link: one to an existing file, whose content must not grow, and one to a
// missing name, which must not be created through the link.
TEST_F(DebugFilesTest, NeverFollowAPlantedLink) {
  const fs::path target = directory_.path() / "victim";
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, directory_.path() / "quorvelfs-debug.txt");
  fs::create_symlink(directory_.path() / "absent", directory_.path() / "quorvelfs-xattr-debug.log");

  files_.dbg("line");
  files_.debug_log("line");
  EXPECT_EQ(read_file(target), "kept\n");
  EXPECT_FALSE(fs::exists(directory_.path() / "absent"));
}

// The cache key is the pid together with its version, not the pid alone. 4242@7 registers once,
// even when its euid later changes, while 4242@8 is another process with the same pid and
// registers anew.
TEST_F(ExtensionFixture, CallerIdentityIsRegisteredOncePerProcessInstance) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  struct Step {
    fskit::AuditToken token;
    bool registers;  // whether this request registers a process
  };
  const std::vector<Step> steps = {
      {{4242, 7, 0, 0}, true},
      {{4242, 7, 0, 0}, false},        // the same process again: from the cache
      {{4242, 7, 1000, 1000}, false},  // a changed euid keeps the first registration
      {{4242, 8, 1000, 1000}, true},   // a new process reusing the pid
      {{5151, 7, 0, 0}, true},
  };
  for (const Step& step : steps) {
    // Clears the record so that the count below covers this step alone; the volume and its cache
    // carry over from step to step.
    core_.clear_calls();
    fskit::FixedCaller caller(step.token);
    // The caller is declared before the scope that refers to it, so it is still alive when the
    // scope ends.
    const fskit::CallerScope scope(caller);
    const auto answered = answer_of<fskit::ItemAttributes>(
        [&](auto reply) { volume->get_attributes({}, volume->root(), std::move(reply)); });
    EXPECT_TRUE(answered) << step.token.pid << "@" << step.token.pid_version;
    const auto registrations = core_.calls_of(Call::register_process);
    ASSERT_EQ(registrations.size(), step.registers ? 1u : 0u) << step.token.pid_version;
    if (step.registers) {
      EXPECT_EQ(registrations[0].pid, static_cast<std::uint32_t>(step.token.pid));
      EXPECT_EQ(registrations[0].values,
                (std::vector<std::int64_t>{0, step.token.euid, step.token.egid}));
    }
  }
}

// Tries a request with no token at all and one with a negative pid. Both must be refused with
// EACCES, and the call record must stay empty, so not even a registration is attempted.
TEST_F(ExtensionFixture, AnUnidentifiedCallerIsRefusedBeforeAnyEngineCall) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  for (const std::optional<fskit::AuditToken>& token :
       {std::optional<fskit::AuditToken>(), std::optional(fskit::AuditToken{-3, 1, 0, 0})}) {
    core_.clear_calls();
    fskit::FixedCaller caller(token);
    const fskit::CallerScope scope(caller);
    fskit::SetAttributesRequest request;
    request.attributes.set_mode(0777);
    const auto set = answer_of<fskit::ItemAttributes>(
        [&](auto reply) { volume->set_attributes(request, volume->root(), std::move(reply)); });
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, EACCES);
    EXPECT_TRUE(core_.calls().empty());
  }
}

TEST_F(ExtensionFixture, AFailedRegistrationUsesTheRawPidOnceAndIsRetried) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  // Only the first registration fails. The request still goes ahead under the plain pid 4242, and
  // an error is logged. The failure must not be cached, or the process would never be registered.
  core_.fail(Call::register_process, 22, 1);
  (void)answer_of<fskit::ItemAttributes>(
      [&](auto reply) { volume->get_attributes({}, volume->root(), std::move(reply)); });
  const auto attempts = core_.calls_of(Call::getattr);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].pid, 4242u);
  EXPECT_THAT(messages(qv_trace::Level::error),
              ElementsAre(::testing::StartsWith("Failed to register PID 4242@7; result=22.")));

  EXPECT_TRUE(answer_of<fskit::ItemAttributes>(
      [&](auto reply) { volume->get_attributes({}, volume->root(), std::move(reply)); }));
  // The record was not cleared in between, so two means the failed attempt plus one retry.
  EXPECT_EQ(core_.calls_of(Call::register_process).size(), 2u);
}

TEST_F(ExtensionFixture, LifecycleCallsAnswerAndLeaveTheEngineWorking) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  const auto root = answer_of<std::shared_ptr<fskit::Item>>(
      [&](auto reply) { volume->activate({}, std::move(reply)); });
  ASSERT_TRUE(root);
  // Activation answers with the cached root object itself, so the host and the volume share one
  // item.
  EXPECT_EQ(*root, volume->root());
  EXPECT_TRUE(answer_of<void>([&](auto reply) { volume->mount({}, std::move(reply)); }));
  EXPECT_TRUE(answer_of<void>(
      [&](auto reply) { volume->synchronize(fskit::SyncFlags::wait, std::move(reply)); }));
  EXPECT_TRUE(answer_of<void>([&](auto reply) { volume->unmount(std::move(reply)); }));
  EXPECT_TRUE(answer_of<void>([&](auto reply) { volume->deactivate({}, std::move(reply)); }));
  // Asked after unmount and deactivate on purpose: neither may tear down the engine, so attributes
  // can still be read and fs_destroy was never called.
  EXPECT_TRUE(answer_of<fskit::ItemAttributes>(
      [&](auto reply) { volume->get_attributes({}, volume->root(), std::move(reply)); }));
  EXPECT_TRUE(core_.calls_of(Call::fs_destroy).empty());
}

// Each reply must be answered exactly once, and breaking that ends the process with a message
// naming the operation. EXPECT_DEATH runs its block in a child process, so the test program
// survives.
TEST(ReplyContract, AnswersTwiceOrNeverEndTheProcess) {
  EXPECT_DEATH(
      {
        fskit::Reply<void> reply("mount", [](fskit::FsResult<void>) {});
        reply({});
        reply({});
      },
      "reply handler of mount was answered twice");
  // The reply goes out of scope unanswered, so it is its destruction that detects the missing
  // answer.
  EXPECT_DEATH({ fskit::Reply<void> reply("unmount", [](fskit::FsResult<void>) {}); },
               "reply handler of unmount was never answered");
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
