// Extended attributes of a volume served through a real FUSE mount: ordinary
// names stored in the engine, whole values and name lists of any length, and
// the control attributes: the per-process "user.qfs.rpc" channel and the
// overlay and backstore switches. Control requests, through the attributes
// or the control file, come only from the user who mounted the volume or root.

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "control_messages.hpp"
#include "mounted_volume.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;
namespace response = messages::response;

constexpr std::string_view kRpc = "user.qfs.rpc";
constexpr std::string_view kOverlay = "user.qfs.overlay";
constexpr std::string_view kBackstore = "user.qfs.backstore";

// 0, or the errno of a failed set.
int set_attribute(const fs::path& path, std::string_view name, std::string_view value) {
  const std::string key(name);
  return ::setxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// 0, or the errno of a failed removal.
int remove_attribute(const fs::path& path, std::string_view name) {
  const std::string key(name);
  return ::removexattr(path.c_str(), key.c_str()) == 0 ? 0 : errno;
}

// The value of `name`, read as the kernel's callers do: its size, then it.
std::expected<std::string, int> get_attribute(const fs::path& path, std::string_view name) {
  const std::string key(name);
  const ssize_t size = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
  if (size < 0)
    return std::unexpected(errno);
  std::string value(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
  if (got < 0)
    return std::unexpected(errno);
  value.resize(static_cast<std::size_t>(got));
  return value;
}

std::multiset<std::string> attribute_names(const fs::path& path) {
  const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
  EXPECT_GE(size, 0) << std::strerror(errno);
  std::string packed(static_cast<std::size_t>(std::max<ssize_t>(size, 0)), '\0');
  const ssize_t got = ::listxattr(path.c_str(), packed.data(), packed.size());
  EXPECT_EQ(got, size);
  std::multiset<std::string> names;
  for (std::size_t at = 0; at < packed.size();) {
    const std::size_t end = packed.find('\0', at);
    names.insert(packed.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// 0, or the errno of a failed get.
int get_errno(const fs::path& path, std::string_view name) {
  const auto value = get_attribute(path, name);
  return value ? 0 : value.error();
}

// The errno `action` ended with in a child process, run as `uid` when given
// (with the same gid); 0 when it succeeded.
int in_child(std::optional<uid_t> uid, const std::function<int()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Raw calls: only this thread exists in the child, and glibc's wrappers
    // would try to reach the parent's other threads.
    if (uid && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                ::syscall(SYS_setresgid, *uid, *uid, *uid) != 0 ||
                ::syscall(SYS_setresuid, *uid, *uid, *uid) != 0))
      ::_exit(255);
    ::_exit(action());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XattrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = qv_testkit::missing_fuse())
      GTEST_SKIP() << *missing;
    mounted_.emplace(256);
  }
  // An empty file to hang attributes on.
  [[nodiscard]] fs::path make_file() const {
    const fs::path file = root() / "file.txt";
    std::ofstream(file) << "";
    return file;
  }
  [[nodiscard]] fs::path root() const { return mounted_->mount_point(); }
  [[nodiscard]] std::vector<RecordedCall> calls(Call call) const {
    return mounted_->core().calls_of(call);
  }
  std::optional<MountedVolume> mounted_;
};

TEST_F(XattrTest, AValueLongerThanTheFirstBufferReadsBackWhole) {
  const fs::path file = make_file();
  std::string value(10'000, '\0');
  for (std::size_t i = 0; i < value.size(); ++i)
    value[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(set_attribute(file, "user.big", value), 0);
  EXPECT_EQ(get_attribute(file, "user.big"), value);
}

TEST_F(XattrTest, NamesBeyondTheFirstBufferAreAllListed) {
  const fs::path file = make_file();
  std::multiset<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "user." + std::string(90, 'n') + std::to_string(i);
    ASSERT_EQ(set_attribute(file, name, "v"), 0) << name;
    expected.insert(name);
  }
  EXPECT_EQ(attribute_names(file), expected);
}

TEST_F(XattrTest, OrdinaryNamesAndValuesAsBytes) {
  const fs::path file = make_file();
  // A name that is not UTF-8 is an ordinary one: it reaches the engine,
  // whose C interface takes UTF-8 names only.
  EXPECT_EQ(set_attribute(file, "user.\xff\xfe", "odd"), EINVAL);
  EXPECT_EQ(calls(Call::xattr_set).size(), 1u);
  // A set without data stores an empty value that stays listed.
  ASSERT_EQ(::setxattr(file.c_str(), "user.empty", nullptr, 0, 0), 0) << std::strerror(errno);
  EXPECT_EQ(get_attribute(file, "user.empty"), "");
  // A plain set replaces; the flags hold a set to creating or replacing.
  ASSERT_EQ(set_attribute(file, "user.empty", "now"), 0);
  const auto set_with = [&](const char* name, int flags) {
    return ::setxattr(file.c_str(), name, "new", 3, flags) == 0 ? 0 : errno;
  };
  EXPECT_EQ(set_with("user.empty", XATTR_CREATE), EEXIST);
  EXPECT_EQ(get_attribute(file, "user.empty"), "now");
  EXPECT_EQ(set_with("user.absent", XATTR_REPLACE), ENODATA);
  EXPECT_EQ(get_attribute(file, "user.absent"), std::unexpected(ENODATA));
  EXPECT_EQ(set_with("user.empty", XATTR_REPLACE), 0);
  EXPECT_EQ(get_attribute(file, "user.empty"), "new");
  EXPECT_EQ(attribute_names(file), (std::multiset<std::string>{"user.empty"}));

  EXPECT_EQ(get_attribute(file, "user.missing"), std::unexpected(ENODATA));
  // A removal takes the name; one the file does not have is missing.
  ASSERT_EQ(set_attribute(file, "user.other", "kept"), 0);
  EXPECT_EQ(remove_attribute(file, "user.empty"), 0);
  EXPECT_EQ(get_attribute(file, "user.empty"), std::unexpected(ENODATA));
  EXPECT_EQ(attribute_names(file), (std::multiset<std::string>{"user.other"}));
  EXPECT_EQ(remove_attribute(file, "user.empty"), ENODATA);
  EXPECT_EQ(remove_attribute(file, "user.missing"), ENODATA);
  EXPECT_EQ(calls(Call::xattr_remove).size(), 3u);
}

// The volume keeps no POSIX ACLs, so their names are refused as a file
// system mounted without ACLs refuses them, and tools fall back to the mode.
TEST_F(XattrTest, PosixAclNamesAreRefusedAndNeverStored) {
  const fs::path file = make_file();
  // user::rw- group::r-- other::r--, as `cp -a` sets for a 0644 file.
  const std::string acl(
      "\x02\0\0\0\x01\0\x06\0\xff\xff\xff\xff\x04\0\x04\0\xff\xff\xff\xff"
      "\x20\0\x04\0\xff\xff\xff\xff",
      28);
  // Only a directory has a default ACL; the kernel answers for a file.
  for (const auto& [item, name] :
       {std::pair{file, "system.posix_acl_access"}, std::pair{root(), "system.posix_acl_access"},
        std::pair{root(), "system.posix_acl_default"}}) {
    SCOPED_TRACE(item.string() + " " + name);
    EXPECT_EQ(set_attribute(item, name, acl), EOPNOTSUPP);
    EXPECT_EQ(get_attribute(item, name), std::unexpected(EOPNOTSUPP));
    EXPECT_EQ(remove_attribute(item, name), EOPNOTSUPP);
  }
  EXPECT_TRUE(calls(Call::xattr_set).empty());
  EXPECT_TRUE(attribute_names(file).empty());
}

TEST_F(XattrTest, TheRpcAttributeAnswersTheCallerItsOwnFrame) {
  const fs::path file = make_file();
  ASSERT_EQ(set_attribute(root(), kRpc, request_frame(branch_list_request()) + "ignored"), 0);
  // A size query then a read: the same frame each time.
  const auto frame = get_attribute(root(), kRpc);
  ASSERT_TRUE(frame) << std::strerror(frame.error());
  const auto answer = response_of_frame(*frame);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->get_if<response::BranchList>(), nullptr) << answer->name();
  EXPECT_EQ(get_attribute(file, kRpc), frame);

  // Another process has no response while ours is stored, and the control
  // name is never listed.
  EXPECT_EQ(
      in_child(
          std::nullopt,
          [&] { return ::getxattr(root().c_str(), "user.qfs.rpc", nullptr, 0) < 0 ? errno : 0; }),
      ENODATA);
  EXPECT_EQ(attribute_names(root()).count(std::string(kRpc)), 0u);
  EXPECT_TRUE(calls(Call::xattr_set).empty());
}

TEST_F(XattrTest, ARefusedRequestIsStoredWithItsError) {
  ASSERT_EQ(set_attribute(root(), kRpc, request_frame(branch_delete_request("bad"))), 0);
  const auto answer = response_of_frame(get_attribute(root(), kRpc).value_or(""));
  ASSERT_TRUE(answer);
  const auto* refused = answer->get_if<response::Error>();
  ASSERT_NE(refused, nullptr) << answer->name();
  EXPECT_EQ(refused->value.code, 22u);

  // A frame cut short is refused and keeps the stored response.
  EXPECT_EQ(set_attribute(root(), kRpc, "\x10\0\0\0ab"), EINVAL);
  EXPECT_EQ(set_attribute(root(), kRpc, "ab"), EINVAL);
  EXPECT_EQ(response_of_frame(get_attribute(root(), kRpc).value_or(""))->name(), "Error");
}

// A backstore object, the C call it makes and the answer.
struct BackstoreCase {
  std::string json;
  Call call;         // the storage call expected; fs_create for none
  std::string path;  // its path argument; "@" for the test's scratch
  std::vector<std::int64_t> values;
  int error = 0;
};

TEST_F(XattrTest, TheBackstoreObjectChoosesTheCall) {
  const qv_testkit::TempDir scratch("quorvelfs-backstore");
  // The calls without a directory make their backing files in the system's
  // temporary directory: this test's own, so none outlives it. The volume's
  // threads read it only while serving a request, after it is set.
  const qv_testkit::ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
  const fs::path device = scratch.path() / "device.img";
  std::ofstream(device, std::ios::binary) << std::string(1 << 20, '\0');
  const std::string dir = scratch.path().string();
  const std::vector<BackstoreCase> cases = {
      {R"({"device_path": ")" + device.string() + R"(", "capacity": 1048576})",
       Call::set_backstore,
       device.string(),
       {4096}},
      {R"({"device_path": 7, "capacity": 1048576})",
       Call::set_backstore_create,
       "",
       {1048576, 4096}},
      {R"({"capacity": 1048576, "backing_dir": ""})",
       Call::set_backstore_create,
       "",
       {1048576, 4096}},
      {R"({"capacity": 1048576, "backing_dir": ")" + dir + R"("})",
       Call::set_backstore_create_in_dir,
       dir,
       {1048576, 4096}},
      {R"({"capacity": 1048576, "block_size": "8192"})",
       Call::set_backstore_create,
       "",
       {1048576, 4096}},
      {R"({"capacity": 1048576, "block_size": 8192, "other": true})",
       Call::set_backstore_create,
       "",
       {1048576, 8192}},
      {R"([1, 2])", Call::fs_create, "", {}, EINVAL},
      {R"(42)", Call::fs_create, "", {}, EINVAL},
      {R"({"capacity": "big"})", Call::fs_create, "", {}, EINVAL},
      {R"(not json)", Call::fs_create, "", {}, EINVAL},
      {R"({"device_path": ")" + dir + R"(/missing.img"})",
       Call::set_backstore,
       dir + "/missing.img",
       {4096},
       EIO},
  };
  for (const BackstoreCase& c : cases) {
    SCOPED_TRACE(c.json);
    const std::size_t before = mounted_->core().calls().size();
    EXPECT_EQ(set_attribute(root(), kBackstore, c.json), c.error);
    std::vector<RecordedCall> made;
    const std::vector<RecordedCall> all = mounted_->core().calls();
    for (std::size_t at = before; at < all.size(); ++at)
      if (all[at].call == Call::set_backstore || all[at].call == Call::set_backstore_create ||
          all[at].call == Call::set_backstore_create_in_dir)
        made.push_back(all[at]);
    if (c.call == Call::fs_create) {
      EXPECT_TRUE(made.empty());
      continue;
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].call, c.call);
    EXPECT_EQ(made[0].path, c.path);
    EXPECT_EQ(made[0].values, c.values);
  }
  EXPECT_EQ(set_attribute(root(), kBackstore, ""), EINVAL);  // a set without data
  EXPECT_TRUE(calls(Call::xattr_set).empty());
}

TEST_F(XattrTest, TheBackstoreIsBusyOnceAFileHoldsContent) {
  std::ofstream(root() / "file.txt") << "content";
  EXPECT_EQ(set_attribute(root(), kBackstore, R"({"capacity": 1048576})"), EIO);
}

TEST_F(XattrTest, TheOverlayShowsAHostDirectory) {
  const qv_testkit::TempDir host("quorvelfs-overlay");
  std::ofstream(host.path() / "from-host.txt") << "host bytes";
  // The path ends at a NUL it holds.
  ASSERT_EQ(set_attribute(root(), kOverlay, host.path().string() + std::string("\0rest", 5)), 0);
  ASSERT_EQ(calls(Call::set_overlay_root).size(), 1u);
  EXPECT_EQ(calls(Call::set_overlay_root)[0].path, host.path().string());
  std::ifstream shown(root() / "from-host.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shown), {}), "host bytes");
  EXPECT_EQ(set_attribute(root(), kOverlay, ""), EINVAL);
}

// The volume is its owner's: a user other than the one who mounted it (root
// here) is refused every control request. The attributes go on a file of
// that user's own, whose modes let the kernel pass them on, so the volume
// itself is what refuses; the engine hears none of them. Root, a user
// without the file, still may.
TEST_F(XattrTest, OnlyTheOwnerOrRootMayDriveTheVolume) {
  QV_SKIP_UNLESS_ROOT();
  constexpr uid_t kOtherUser = 65534;
  // Let the other user reach the mount through the private scratch directory.
  fs::permissions(root().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path theirs = make_file();
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
  const fs::path control = root() / ".quorvelfs" / "control";
  const std::string frame = request_frame(branch_list_request());
  const auto open_control = [&](int flags) {
    return [&control, flags] {
      const int fd = ::open(control.c_str(), flags | O_CLOEXEC);
      return fd < 0 ? errno : (::close(fd), 0);
    };
  };
  struct Case {
    std::string request;
    std::function<int()> action;
  };
  const std::vector<Case> cases{
      {"open the control file to write", open_control(O_RDWR)},
      {"open the control file to read", open_control(O_RDONLY)},
      {"set user.qfs.rpc", [&] { return set_attribute(theirs, kRpc, frame); }},
      {"get user.qfs.rpc", [&] { return get_errno(theirs, kRpc); }},
      {"switch the overlay", [&] { return set_attribute(theirs, kOverlay, "/"); }},
      {"switch the backstore",
       [&] { return set_attribute(theirs, kBackstore, R"({"capacity": 4096})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(in_child(kOtherUser, c.action), EACCES);
  }
  EXPECT_TRUE(calls(Call::control_request).empty());
  EXPECT_TRUE(calls(Call::set_overlay_root).empty());
  EXPECT_TRUE(calls(Call::set_backstore_create).empty());

  EXPECT_EQ(in_child(std::nullopt,
                     [&] {
                       if (const int refused = set_attribute(theirs, kRpc, frame); refused != 0)
                         return refused;
                       return get_errno(theirs, kRpc);
                     }),
            0);
  EXPECT_EQ(in_child(std::nullopt, open_control(O_RDWR)), 0);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
