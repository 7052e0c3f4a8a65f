// The walk to a log directory a user may control: missing directories are
// made, and a symbolic link on the way is followed only when root or the
// trusted user controls the link, the directory holding it and the directory
// it leads to.

#include "qv_logging/file_logging/walk_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "log_test_support.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_logging::file_logging {
namespace {

using testing::kForeignUid;
using testing::mode_of;

namespace fs = std::filesystem;

// Starts at a descriptor for "/" because directory_components drops the leading root. The trusted
// user is the effective uid of the test process, so under root the refusal texts name uid 0.
Result<qv_base::UniqueFd> walk(const fs::path& path, CreateMissing create = CreateMissing::no) {
  const qv_base::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return walk_directory(root, "/", directory_components(path), create, ::geteuid());
}

// Tests compare inode numbers to learn which directory a descriptor really refers to, whatever
// path led there. The numbers are unique within one file system, which is enough for entries of
// one temporary directory.
ino_t inode_of(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return status.st_ino;
}

// stat follows symbolic links, so a path that ends in a link gives the inode of its target.
ino_t inode_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

// The mode is set by a separate chmod because the umask takes bits away at creation: with umask
// 022 a requested 0777 would become 0755, and the cases about writable directories would test
// nothing.
void make_directory(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Builds the part of a refusal that follows the link and its target: the reason, the remedy for
// that reason, and the advice that is the same for each refusal.
std::string refusal_tail(std::string_view reason, std::string_view remedy) {
  return ": " + std::string(reason) + "; " + std::string(remedy) +
         ", or put the log on a path without this link (--log-file or --log-dir, or the "
         "QV_LOG_FILE environment variable, which an auto-started daemon inherits)";
}

constexpr std::string_view kFixOwner = "fix the owner or permissions named above";

TEST(WalkDirectory, CreatesMissingDirectoriesPrivately) {
  const qv_testkit::TempDir dir;
  const fs::path logs = dir.path() / "Library" / "Logs" / "quorvel";

  const auto walked = walk(logs, CreateMissing::yes);

  ASSERT_TRUE(walked) << walked.error().to_string();
  // Equal inodes show that the walk returned the last directory of the path and not one of its
  // parents.
  EXPECT_EQ(inode_of(walked->get()), inode_of(logs));
  EXPECT_EQ(mode_of(dir.path() / "Library"), 0700u);
  EXPECT_EQ(mode_of(logs), 0700u);
}

TEST(WalkDirectory, MissingComponentIsNamedWhenNotCreating) {
  const qv_testkit::TempDir dir;
  // Two components are missing, and the error names the first, "absent", where the walk had to
  // stop.
  const auto walked = walk(dir.path() / "absent" / "logs");
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(walked.error().message(),
            "log directory component " + (dir.path() / "absent").string() + " does not exist");
}

// ".." is a step of the walk itself and is not resolved in the text of the path beforehand. The
// second half shows the difference.
TEST(WalkDirectory, DotDotStepsBackAndIsNeverCreated) {
  const qv_testkit::TempDir dir;
  fs::create_directory(dir.path() / "a");
  const auto back = walk(dir.path() / "a" / ".." / "b", CreateMissing::yes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(inode_of(back->get()), inode_of(dir.path() / "b"));

  // Shortening "gone/../c" to "c" as text would leave "gone" unmade. The walk has to enter "gone"
  // before it can step back, so it creates it.
  const auto through_missing = walk(dir.path() / "gone" / ".." / "c", CreateMissing::yes);
  ASSERT_TRUE(through_missing) << through_missing.error().to_string();
  EXPECT_TRUE(fs::is_directory(dir.path() / "gone"));
}

TEST(WalkDirectory, DirectorySwappedBetweenOpenAndCheckIsRefused) {
  const qv_testkit::TempDir dir;
  const fs::path logs = dir.path() / "held-logs";
  fs::create_directory(logs);
  auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  // The walk opens the component, then compares it with the directory entry.
  auto hold = twin->hold_next(qv_platform::HostCall::Fstatat, "held-logs");
  // Filled in by the walker thread and read after the join; the optional is needed because there
  // is no result before the walk ends.
  std::optional<Result<qv_base::UniqueFd>> walked;
  std::jthread walker([&] {
    const qv_base::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    walked = walk_directory(root, "/", directory_components(logs), CreateMissing::no, ::geteuid(),
                            *twin);
  });
  // Once the held call is reached, the walk already has the original directory open, so the swap
  // below falls exactly between the open and the check.
  ASSERT_TRUE(hold.wait_until_reached());
  // The open descriptor follows the directory to "moved", while the name goes to a new one. Both
  // exist at once, so their inode numbers must differ.
  fs::rename(logs, dir.path() / "moved");
  fs::create_directory(logs);
  hold.release();
  // Joining makes the walker's write to `walked` visible here; reading it earlier would be a data
  // race.
  walker.join();

  // The dereference takes the Result out of the optional; without it the test would only ask
  // whether the walk had finished.
  ASSERT_FALSE(*walked);
  EXPECT_EQ(walked->error().message(),
            "directory component \"" + logs.string() + "\" was replaced or is not a directory");
}

TEST(WalkDirectory, FollowsLinksThatRootControls) {
  QV_SKIP_UNLESS_ROOT();
  const qv_testkit::TempDir dir;
  make_directory(dir.path() / "real", 0755);
  // A holder that anyone may write to is fine when its sticky bit stops
  // them from replacing someone else's link, as in /tmp.
  make_directory(dir.path() / "shared", 01777);
  // A relative target is resolved from the directory that holds the link, so "../real" seen from
  // "shared" is the "real" beside it.
  fs::create_symlink("../real", dir.path() / "shared" / "link");
  fs::create_symlink(dir.path() / "shared" / "link", dir.path() / "absolute");

  // The walk goes from "absolute" to "shared/link" and on to "real", then creates "logs" there, so
  // components after a link are still made when missing.
  const auto walked = walk(dir.path() / "absolute" / "logs", CreateMissing::yes);

  ASSERT_TRUE(walked) << walked.error().to_string();
  EXPECT_EQ(inode_of(walked->get()), inode_of(dir.path() / "real" / "logs"));
}

TEST(WalkDirectory, FollowsFortyChainedLinksButNotFortyOne) {
  const qv_testkit::TempDir dir;
  make_directory(dir.path() / "real", 0755);
  // Builds l1 -> l2 -> ... -> ../real with the given number of links and walks to l1. Each length
  // has its own directory, so the names of two chains do not collide.
  const auto chain = [&](int links) {
    const fs::path chain_dir = dir.path() / ("chain" + std::to_string(links));
    make_directory(chain_dir, 0755);
    for (int i = 1; i <= links; ++i) {
      // The last link leaves the chain: with 40 links, l39 points to "l40" and l40 to "../real".
      const std::string target = i == links ? "../real" : "l" + std::to_string(i + 1);
      fs::create_symlink(target, chain_dir / ("l" + std::to_string(i)));
    }
    return walk(chain_dir / "l1");
  };

  ASSERT_TRUE(chain(40)) << chain(40).error().to_string();
  const auto refused = chain(41);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::permission_denied);
  // The link named is the one that exceeds the limit. l1 to l40 were followed, so l41 is refused
  // although its target is a good directory.
  EXPECT_EQ(refused.error().message(),
            "refusing symlink " + (dir.path() / "chain41" / "l41").string() +
                " -> ../real in the log directory path" +
                refusal_tail("more than 40 links were followed, so the links form a loop or "
                             "too long a chain",
                             "shorten the chain of links"));
}

// One way to make a link untrustworthy, with the refusal expected for it. The message quotes
// `link` as a full path and `target` exactly as stored in the link, so a relative target stays
// relative.
struct LinkAttack {
  std::string label;
  // Builds the attack under `dir` and returns the path to walk.
  std::function<fs::path(const fs::path& dir)> plant;
  std::string link;    // relative to dir
  std::string target;  // as the link holds it
  std::string reason;  // "{dir}" stands for the test's directory
  std::string remedy;
  // An empty string means that the case has nothing to check here.
  std::string never_created;  // relative to dir; must not exist afterwards
};

// Each case spoils one property and leaves the others acceptable, so the expected reason can come
// from that property alone. The `plant` functions run later, once for each temporary directory.
// "uid 0 or root" in the texts is the trusted uid followed by root, as the test runs with uid 0.
std::vector<LinkAttack> link_attacks() {
  const std::string foreign = std::to_string(kForeignUid);
  const std::string fix(kFixOwner);
  return {
      {"foreign link owner",
       [](const fs::path& dir) {
         make_directory(dir / "real", 0755);
         fs::create_symlink("real", dir / "link");
         // lchown changes the owner of the link itself; chown would follow it and change "real"
         // instead.
         EXPECT_EQ(::lchown((dir / "link").c_str(), kForeignUid, kForeignUid), 0);
         return dir / "link" / "logs";
       },
       "link", "real", "the link is owned by uid " + foreign + ", not by uid 0 or root", fix, ""},
      {"foreign holding directory",
       [](const fs::path& dir) {
         make_directory(dir / "real", 0755);
         make_directory(dir / "holder", 0755);
         fs::create_symlink("../real", dir / "holder" / "link");
         // The link and its target keep their owner. The holder alone is enough for a refusal,
         // since the owner of a directory can replace the entries in it.
         EXPECT_EQ(::chown((dir / "holder").c_str(), kForeignUid, kForeignUid), 0);
         return dir / "holder" / "link";
       },
       "holder/link", "../real",
       "the directory holding the link is owned by uid " + foreign +
           ", not by uid 0 or root, so that user can replace the link",
       fix, ""},
      {"holding directory writable without sticky bit",
       [](const fs::path& dir) {
         make_directory(dir / "real", 0755);
         // The same open permissions with the sticky bit, 01777, are accepted for a holder in
         // FollowsLinksThatRootControls.
         make_directory(dir / "holder", 0777);
         fs::create_symlink("../real", dir / "holder" / "link");
         return dir / "holder" / "link";
       },
       "holder/link", "../real",
       "the directory holding the link has mode 0777: it is group- or other-writable without "
       "the sticky bit, so another user can replace the link",
       fix, ""},
      {"world-writable target",
       [](const fs::path& dir) {
         make_directory(dir / "real", 0777);
         fs::create_symlink("real", dir / "link");
         return dir / "link";
       },
       "link", "real",
       "the link target has mode 0777, so another user can replace the log directory inside it",
       fix, ""},
      {"sticky target is no better",
       [](const fs::path& dir) {
         // The sticky bit protects entries that already exist, but anyone may still add new names
         // to such a directory. It therefore helps a directory holding a link, and not one in
         // which the log directory may yet be created.
         make_directory(dir / "real", 01777);
         fs::create_symlink("real", dir / "link");
         return dir / "link";
       },
       "link", "real",
       "the link target has mode 1777, so another user can replace the log directory inside it",
       fix, ""},
      {"foreign target",
       [](const fs::path& dir) {
         make_directory(dir / "real", 0755);
         EXPECT_EQ(::chown((dir / "real").c_str(), kForeignUid, kForeignUid), 0);
         fs::create_symlink("real", dir / "link");
         return dir / "link";
       },
       "link", "real", "the link target is owned by uid " + foreign + ", not by uid 0 or root", fix,
       ""},
      {"dangling target",
       [](const fs::path& dir) {
         // The walk may create missing directories, but not the ones a link points to: "missing"
         // must still be absent afterwards.
         fs::create_symlink("missing/logs", dir / "link");
         return dir / "link" / "more";
       },
       "link", "missing/logs",
       "its target cannot be opened: log directory component {dir}/missing does not exist",
       "create the target directory or repoint the link", "missing"},
      {"target is a file",
       [](const fs::path& dir) {
         // The target exists but is no directory, so the remedy differs from the one for a
         // dangling link.
         testing::write_file(dir / "file", "x");
         fs::create_symlink("file", dir / "link");
         return dir / "link";
       },
       "link", "file",
       "its target cannot be opened: log directory component {dir}/file is not a directory",
       "make the target an accessible directory or repoint the link", ""},
  };
}

TEST(WalkDirectory, RefusesLinksThatAnotherUserControls) {
  QV_SKIP_UNLESS_ROOT();
  for (const LinkAttack& attack : link_attacks()) {
    SCOPED_TRACE(attack.label);
    const qv_testkit::TempDir dir;
    const fs::path walked_path = attack.plant(dir.path());

    // Creation is allowed on purpose, so that a walk that passed a bad link would leave
    // directories behind.
    const auto walked = walk(walked_path, CreateMissing::yes);

    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().kind(), ErrorKind::permission_denied);
    std::string reason = attack.reason;
    // The table is built before the temporary directory exists, so its path is put in here; 5 is
    // the length of "{dir}".
    if (const auto at = reason.find("{dir}"); at != std::string::npos)
      reason.replace(at, 5, dir.path().string());
    EXPECT_EQ(walked.error().message(), "refusing symlink " + (dir.path() / attack.link).string() +
                                            " -> " + attack.target + " in the log directory path" +
                                            refusal_tail(reason, attack.remedy));
    if (!attack.never_created.empty()) {
      EXPECT_FALSE(fs::exists(dir.path() / attack.never_created));
    }
  }
}

// The same tree is walked twice and only the trusted uid changes, so the differing results come
// from that argument and not from the user running the test.
TEST(WalkDirectory, TrustedUidIsTheCallersChoice) {
  QV_SKIP_UNLESS_ROOT();
  const qv_testkit::TempDir dir;
  make_directory(dir.path() / "real", 0755);
  fs::create_symlink("real", dir.path() / "link");
  ASSERT_EQ(::lchown((dir.path() / "link").c_str(), kForeignUid, kForeignUid), 0);
  ASSERT_EQ(::chown((dir.path() / "real").c_str(), kForeignUid, kForeignUid), 0);
  const qv_base::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<std::string> components = directory_components(dir.path() / "link");

  // Links and targets of the user a walk acts for are trusted; another
  // user's are not.
  EXPECT_TRUE(walk_directory(root, "/", components, CreateMissing::no, kForeignUid));
  // Now the link and its target belong to neither root nor the trusted user.
  EXPECT_FALSE(walk_directory(root, "/", components, CreateMissing::no, kForeignUid + 1));
}

// ".." has to stay because after a symbolic link it leads to the parent of the link's target,
// which the text of the path cannot tell. Repeated and trailing slashes give no empty components.
TEST(WalkDirectory, ComponentsDropTheRootAndDotsButKeepDotDot) {
  EXPECT_EQ(directory_components("/a/./b/../c/"), (std::vector<std::string>{"a", "b", "..", "c"}));
  EXPECT_EQ(directory_components("a//b"), (std::vector<std::string>{"a", "b"}));
  // An empty list leaves the walk no steps to take from its starting directory.
  EXPECT_TRUE(directory_components("/").empty());
  EXPECT_TRUE(directory_components(".").empty());
}

// The text is chosen by the error code. The system error's own words, "openat x: ...", do not show
// up in the results.
TEST(WalkDirectory, ComponentErrorsSayWhatIsWrong) {
  const auto system = [](std::errc code) {
    return Error::system(std::make_error_code(code), "openat x: ...");
  };
  EXPECT_EQ(component_error("/l/x", system(std::errc::no_such_file_or_directory)).message(),
            "log directory component /l/x does not exist");
  EXPECT_EQ(component_error("/l/x", system(std::errc::not_a_directory)).message(),
            "log directory component /l/x is not a directory");
  // A code without a wording of its own falls back to the system's description and number, and the
  // code is kept so that callers can still test for it.
  const Error denied = component_error("/l/x", system(std::errc::permission_denied));
  EXPECT_EQ(denied.message(),
            "log directory component /l/x cannot be opened: Permission denied (os error 13)");
  EXPECT_EQ(denied.code(), std::errc::permission_denied);
  // An error that does not come from a system code passes through with its text unchanged and
  // without the component's path.
  EXPECT_EQ(component_error("/l/x", Error::invalid_input("kept")).message(), "kept");
}

// Only the first component of an absolute path counts, and it must match whole: "/tmpx" merely
// begins like "/tmp", "/usr/tmp" has the name in second place, and "tmp/logs" is relative. In
// these cases there is no respelling, which differs from returning the path as it was.
TEST(PrivateSpelling, RespellsTmpVarAndEtcComponentWise) {
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {"/tmp", "/private/tmp"},         {"/tmp/qv/logs", "/private/tmp/qv/logs"},
      {"/var/log", "/private/var/log"}, {"/etc", "/private/etc"},
      {"/tmpx/logs", std::nullopt},     {"/usr/tmp", std::nullopt},
      {"tmp/logs", std::nullopt},       {"/", std::nullopt},
  };
  for (const auto& [path, respelled] : cases)
    EXPECT_EQ(respell_into_private(path), respelled) << path;
}

TEST(PrivateSpelling, LinuxHasNoPrivateDirectoryToWalk) {
  // Walking /private/tmp here would create /private as root.
  EXPECT_EQ(macos_private_spelling("/tmp/qv/logs"), std::nullopt);
}

}  // namespace
}  // namespace qv_logging::file_logging
