// Namespace operations over a real lower tree: copy-up, whiteouts, case
// variants, listings and the readers of lower files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;
using testing::kPid;

using testing::error_of;
using testing::make_core;
using testing::read_host_file;

class OverlayOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(lower() / "src/deep/er");
    std::filesystem::create_directories(lower() / "empty");
    std::ofstream(lower() / "src/main.c") << "int main;";
    std::ofstream(lower() / "src/deep/er/leaf") << "leaf";
    ::chmod((lower() / "src/main.c").c_str(), 0640);
    ASSERT_EQ(::symlink("main.c", (lower() / "src/alias").c_str()), 0);
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    config.backstore = backstore_config::HostFs{dir.path() / "backstore", false};
    core = make_core(config);
  }
  std::filesystem::path lower() const { return dir.path() / "lower"; }
  // The engine made again over the same lower tree (and no backstore), its
  // host calls going through a twin that counts them.
  std::shared_ptr<qv_testkit::HostCallsTwin> rebuild_over_counted_host() {
    auto host = std::make_shared<qv_testkit::HostCallsTwin>();
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    core = make_core(config, host);
    return host;
  }

  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

TEST_F(OverlayOpsTest, TheFirstWriteCopiesTheLowerFileUpAndLeavesTheHostAlone) {
  struct stat before {};
  ASSERT_EQ(::stat((lower() / "src/main.c").c_str(), &before), 0);
  EXPECT_EQ(testing::resolve(*core, kPid, "/src/main.c").error(), FsErrorKind::NotFound);
  OpenOptions options;
  options.read = options.write = true;
  const HandleId handle = core->open(kPid, "/src/main.c", options).value();
  ASSERT_EQ(core->write(kPid, handle, 0, "INT"), 3u);
  std::string buffer(64, '\0');
  buffer.resize(core->read(kPid, handle, 0, buffer).value());
  EXPECT_EQ(buffer, "INT main;");
  EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;") << "the host file is unchanged";

  const Attributes copied = core->getattr(kPid, "/src/main.c").value();
  EXPECT_EQ(copied.mode, 0640u);
  EXPECT_EQ(copied.uid, before.st_uid);
  EXPECT_EQ(copied.times[kAccessTime].seconds, static_cast<std::uint64_t>(before.st_atime));
  EXPECT_TRUE(testing::resolve(*core, kPid, "/src")) << "the parent came up first";
  const Node node =
      *core->upper_tree().node(kDefault, testing::resolve(*core, kPid, "/src/main.c")->node);
  EXPECT_TRUE(node.stable_ino.has_value());
}

TEST_F(OverlayOpsTest, CopyUpBringsEveryMissingAncestor) {
  ASSERT_TRUE(core->copy_up().from_lower(core->resolver().view(kPid), "/src/deep/er/leaf"));
  for (const char* path : {"/src", "/src/deep", "/src/deep/er", "/src/deep/er/leaf"}) {
    EXPECT_TRUE(testing::resolve(*core, kPid, path)) << path;
  }
  ASSERT_TRUE(core->copy_up().from_lower(core->resolver().view(kPid), "/src/alias"));
  EXPECT_EQ(core->readlink(Caller(kPid, kDefault), "/src/alias"), "main.c");
  EXPECT_EQ(core->getattr(kPid, "/src/alias")->mode, 0777u);
}

// A copy-up, whether an open to read or the first write brings it, adds to
// a directory only a name it already showed: the directories it fills keep
// the times they had (a build that compares them, or the kernel's cached
// listing, would otherwise see every directory read in change).
TEST_F(OverlayOpsTest, CopyUpLeavesTheTimesOfTheDirectoriesItFillsAlone) {
  const struct timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (const char* directory : {"src", "src/deep", "src/deep/er"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (lower() / directory).c_str(), long_ago, 0), 0) << directory;
  std::vector<Attributes> before;
  for (const char* directory : {"/src", "/src/deep", "/src/deep/er"})
    before.push_back(core->getattr(kPid, directory).value());

  OpenOptions writing;
  writing.write = true;
  ASSERT_TRUE(core->open(kPid, "/src/deep/er/leaf", writing));
  ASSERT_TRUE(core->open(kPid, "/src/main.c", writing));

  std::size_t at = 0;
  for (const char* directory : {"/src", "/src/deep", "/src/deep/er"}) {
    ASSERT_TRUE(testing::resolve(*core, kPid, directory)) << directory << " was copied up";
    const Attributes after = core->getattr(kPid, directory).value();
    EXPECT_EQ(after.times[kModifyTime].seconds, 1'000'000'000u) << directory;
    EXPECT_EQ(after.times, before[at].times) << directory;
    ++at;
  }
}

// A FIFO in the lower tree is shown as one, and a change to it copies it up
// as a FIFO: nothing opens it to read its bytes (which would wait for a
// writer that never comes).
TEST_F(OverlayOpsTest, ALowerFifoStaysAFifoThroughCopyUp) {
  ASSERT_EQ(::mkfifo((lower() / "src/pipe").c_str(), 0600), 0);
  EXPECT_EQ(core->getattr(kPid, "/src/pipe")->special, (Special{Special::Kind::Fifo, 0}));
  ASSERT_TRUE(core->set_mode(kPid, "/src/pipe", 0640));
  ASSERT_TRUE(testing::resolve(*core, kPid, "/src/pipe")) << "copied up";
  const Attributes copied = core->getattr(kPid, "/src/pipe").value();
  EXPECT_EQ(copied.special, (Special{Special::Kind::Fifo, 0}));
  EXPECT_EQ(copied.mode, 0640u);
}

TEST_F(OverlayOpsTest, LowerObjectsAreListedAndReadWithoutCopyUp) {
  EXPECT_TRUE(core->getattr(kPid, "/src/main.c")->permissions[0]);
  EXPECT_EQ(core->readlink(kPid, "/src/alias"), "main.c");
  EXPECT_EQ(testing::resolve(*core, kPid, "/src/alias").error(), FsErrorKind::NotFound)
      << "reading a lower link copies nothing up";
  EXPECT_EQ(core->create(kPid, "/src/main.c", {}).error(), FsErrorKind::AlreadyExists);
}

// A case-sensitive lower tree holds names that differ only in case (Linux
// headers have xt_connmark.h and xt_CONNMARK.h): each stays its own file
// through listings, copy-up, writes and removal, and an exact name wins
// over a folded one, whichever layer holds it.
TEST_F(OverlayOpsTest, LowerNamesThatDifferOnlyInCaseStayTwoFiles) {
  std::ofstream(lower() / "src/xt_connmark.h") << "lower";
  std::ofstream(lower() / "src/xt_CONNMARK.h") << "UPPER";
  std::ofstream(lower() / "src/readme") << "from below";
  const auto names = [&] {
    std::vector<std::string> listed;
    const auto entries = core->readdir_plus(kPid, "/src");
    for (const auto& [entry, attributes] : entries.value())
      listed.push_back(entry.name);
    return listed;
  };
  const std::vector<std::string> both = {"alias",  "deep",          "main.c",
                                         "readme", "xt_CONNMARK.h", "xt_connmark.h"};
  EXPECT_EQ(names(), both);
  // Reading copies each up; each still has its own bytes and its own name.
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/xt_connmark.h"), "lower");
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/xt_CONNMARK.h"), "UPPER");
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/xt_connmark.h"), "lower");
  EXPECT_EQ(names(), both);

  OpenOptions writing;
  writing.write = true;
  const HandleId handle = core->open(kPid, "/src/xt_CONNMARK.h", writing).value();
  ASSERT_EQ(core->write(kPid, handle, 0, "WRITE"), 5u);
  ASSERT_TRUE(core->close(kPid, handle));
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/xt_connmark.h"), "lower");
  ASSERT_TRUE(core->unlink(kPid, "/src/xt_connmark.h"));
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/xt_CONNMARK.h"), "WRITE");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"alias", "deep", "main.c", "readme", "xt_CONNMARK.h"}));

  // A name made in the volume is found under any capitalisation, unless the
  // lower tree has that exact name. (Through the root the name is taken;
  // through the branch's directory it is made all the same.)
  OpenOptions creating;
  creating.write = creating.create = true;
  ASSERT_TRUE(
      core->close(kPid, core->create(Caller(kPid, kDefault), "/src/README", creating).value()));
  EXPECT_EQ(core->getattr(kPid, "/src/ReadMe").value().size, 0u);
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/readme"), "from below");
}

// A name the lower tree holds only under another capitalisation is taken,
// as a name made in the volume would be: every make is refused, a rename
// replaces the lower object, and a name the branch removed is free again.
TEST_F(OverlayOpsTest, ALowerNameUnderAnotherCaseIsTakenAsAVolumeNameIs) {
  OpenOptions creating;
  creating.write = creating.create = true;
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/made", creating).value()));
  const std::pair<const char*, std::function<FsResult<void>()>> makes[] = {
      {"mkdir of a directory's name", [&] { return core->mkdir(kPid, "/SRC", 0755); }},
      {"mkdir of a file's name", [&] { return core->mkdir(kPid, "/src/Main.c", 0755); }},
      {"create",
       [&]() -> FsResult<void> {
         const auto created = core->create(kPid, "/src/MAIN.C", creating);
         if (!created)
           return std::unexpected(created.error());
         return core->close(kPid, *created);
       }},
      {"mknod", [&] { return core->mknod(kPid, "/src/main.C", S_IFIFO | 0644, 0); }},
      {"symlink", [&] { return core->symlink(kPid, "target", "/src/MAIN.c", 0); }},
      {"link", [&] { return core->link(kPid, "/made", "/src/Main.C"); }},
  };
  for (const auto& [make, made] : makes)
    EXPECT_EQ(error_of(made()), FsErrorKind::AlreadyExists) << make;

  const auto names_in = [&](std::string_view directory) {
    std::vector<std::string> listed;
    const auto entries = core->readdir_plus(kPid, directory);
    for (const auto& [entry, attributes] : entries.value())
      listed.push_back(entry.name);
    return listed;
  };
  const HandleId moving = core->create(kPid, "/moving", creating).value();
  ASSERT_EQ(core->write(kPid, moving, 0, "moved"), 5u);
  ASSERT_TRUE(core->close(kPid, moving));
  ASSERT_TRUE(core->rename(kPid, "/moving", "/src/MAIN.C", FsCore::kRenamePosix));
  EXPECT_EQ(testing::read_path(*core, kPid, "/src/main.c"), "moved");
  EXPECT_EQ(names_in("/src"), (std::vector<std::string>{"MAIN.C", "alias", "deep"}));
  ASSERT_TRUE(core->mkdir(kPid, "/dir", 0755));
  EXPECT_EQ(error_of(core->rename(kPid, "/dir", "/SRC", FsCore::kRenamePosix)),
            FsErrorKind::DirectoryNotEmpty);
  ASSERT_TRUE(core->rename(kPid, "/dir", "/EMPTY", FsCore::kRenamePosix));
  EXPECT_EQ(names_in("/"), (std::vector<std::string>{"EMPTY", "made", "src"}));
  EXPECT_TRUE(std::filesystem::exists(lower() / "src/main.c"));

  ASSERT_TRUE(core->unlink(kPid, "/src/alias"));
  EXPECT_TRUE(core->mkdir(kPid, "/src/ALIAS", 0755));
  // A name the lower tree gained since it was last asked is taken too.
  std::ofstream(lower() / "src/late") << "late";
  EXPECT_EQ(core->mkdir(kPid, "/src/LATE", 0755).error(), FsErrorKind::AlreadyExists);
}

TEST_F(OverlayOpsTest, RemovingLowerNamesLeavesWhiteouts) {
  ASSERT_TRUE(core->unlink(kPid, "/src/main.c"));
  EXPECT_TRUE(core->resolver().is_whiteout(kDefault, "/src/main.c"));
  EXPECT_EQ(core->getattr(kPid, "/src/main.c").error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->unlink(kPid, "/src/main.c").error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->unlink(kPid, "/empty").error(), FsErrorKind::IsADirectory);
  EXPECT_EQ(core->rmdir(kPid, "/src/deep").error(), FsErrorKind::DirectoryNotEmpty);
  ASSERT_TRUE(core->rmdir(kPid, "/empty"));
  EXPECT_EQ(core->getattr(kPid, "/empty").error(), FsErrorKind::NotFound);
  EXPECT_TRUE(std::filesystem::exists(lower() / "src/main.c"));

  // A new file at a whited-out name takes its place.
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/src/main.c", {}).value()));
  EXPECT_FALSE(core->resolver().is_whiteout(kDefault, "/src/main.c"));
  // Removing an upper copy of a lower file whites the lower one out again.
  ASSERT_TRUE(core->unlink(kPid, "/src/main.c"));
  EXPECT_TRUE(core->resolver().is_whiteout(kDefault, "/src/main.c"));
}

TEST_F(OverlayOpsTest, MkdirOverAWhiteoutMakesAnOpaqueDirectory) {
  ASSERT_TRUE(core->rmdir(kPid, "/empty"));
  ASSERT_TRUE(core->mkdir(kPid, "/empty", 0755));
  const Branch branch = *core->branches().branch(kDefault);
  EXPECT_FALSE(branch.whiteouts.contains("/empty"));
  EXPECT_TRUE(branch.opaque_dirs.contains("/empty"));
  ASSERT_TRUE(core->mkdir(kPid, "/fresh", 0755));
  EXPECT_FALSE(core->branches().branch(kDefault)->opaque_dirs.contains("/fresh"));
}

// Below a directory made where the lower tree has nothing, names are not
// looked for in the lower tree: unpacking a tree into a new directory
// would otherwise ask it after every name, once per lookup.
TEST_F(OverlayOpsTest, NamesBelowADirectoryTheLowerTreeLacksAreNotLookedForThere) {
  const auto host = rebuild_over_counted_host();
  ASSERT_TRUE(core->mkdir(kPid, "/made", 0755));
  ASSERT_TRUE(core->mkdir(kPid, "/made/inner", 0755));
  // A directory made in one the lower tree has is new to it as well.
  ASSERT_TRUE(core->mkdir(kPid, "/src/new", 0755));
  const auto lower_calls = [&] {
    return host->count(qv_platform::HostCall::Openat2) + host->count(qv_platform::HostCall::Statx) +
           host->count(qv_platform::HostCall::Openat);
  };

  const std::size_t before = lower_calls();
  EXPECT_EQ(core->getattr(kPid, "/made/inner/file").error(), FsErrorKind::NotFound);
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/made/inner/file", {}).value()));
  EXPECT_TRUE(core->getattr(kPid, "/made/inner/file"));
  EXPECT_EQ(core->getattr(kPid, "/made/absent/x").error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->getattr(kPid, "/src/new/absent").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower_calls(), before);

  EXPECT_EQ(core->getattr(kPid, "/src/absent").error(), FsErrorKind::NotFound);
  EXPECT_GT(lower_calls(), before) << "below a lower directory the lower tree is asked";
  EXPECT_EQ(core->getattr(kPid, "/src/main.c")->size, 9u);
}

// A listing reads each lower entry's status once, as it lists it, and a
// name removed between the directory's read and its status is left out
// rather than failing the whole listing.
TEST_F(OverlayOpsTest, ListingALowerDirectoryReadsEachEntryOnce) {
  const auto host = rebuild_over_counted_host();
  const auto names = [](const std::vector<FsCore::ListingEntry>& listing) {
    std::vector<std::string> listed;
    for (const auto& [entry, attributes] : listing)
      listed.push_back(entry.name);
    return listed;
  };

  const std::size_t statx_before = host->count(qv_platform::HostCall::Statx);
  const std::size_t walks_before = host->count(qv_platform::HostCall::Openat2);
  const auto listing = core->readdir_plus(kPid, "/src").value();
  EXPECT_EQ(names(listing), (std::vector<std::string>{"alias", "deep", "main.c"}));
  EXPECT_EQ(host->count(qv_platform::HostCall::Statx) - statx_before, 3u);
  EXPECT_LE(host->count(qv_platform::HostCall::Openat2) - walks_before, 1u)
      << "one walk to the directory, none per entry";
  for (const auto& [entry, attributes] : listing) {
    if (entry.name == "main.c") {
      EXPECT_EQ(attributes.mode, 0640u);
    }
  }

  host->fail_next(qv_platform::HostCall::Statx, ENOENT, "main.c");
  EXPECT_EQ(names(core->readdir_plus(kPid, "/src").value()),
            (std::vector<std::string>{"alias", "deep"}));
  host->fail_next(qv_platform::HostCall::Statx, EIO, "main.c");
  EXPECT_FALSE(core->readdir_plus(kPid, "/src")) << "any other failure is reported";
}

// The first open of a lower file to read reads its status once, and copies
// nothing up: the file is read where it is.
TEST_F(OverlayOpsTest, OpeningALowerFileReadsItsStatusOnceAndCopiesNothing) {
  const auto host = rebuild_over_counted_host();
  OpenOptions reading;
  reading.read = true;
  const std::size_t before = host->count(qv_platform::HostCall::Statx);
  const HandleId handle = core->open(kPid, "/src/main.c", reading).value();
  EXPECT_EQ(host->count(qv_platform::HostCall::Statx) - before, 1u);
  EXPECT_EQ(testing::resolve(*core, kPid, "/src").error(), FsErrorKind::NotFound);
  std::string buffer(64, '\0');
  buffer.resize(core->read(kPid, handle, 0, buffer).value());
  EXPECT_EQ(buffer, "int main;");
  EXPECT_EQ(core->getattr(kPid, "/src/main.c")->mode, 0640u);
  EXPECT_EQ(core->getattr_of_open_file(kPid, handle)->mode, 0640u);
}

// A lower-only file has no attributes of the volume's: removing one finds
// none and copies nothing up. Setting one copies the file up, bytes and
// all, and leaves the lower file alone.
TEST_F(OverlayOpsTest, AnAttributeOfALowerFileLivesOnItsCopy) {
  EXPECT_EQ(core->xattr_remove(kPid, "/src/main.c", "user.k").error(), FsErrorKind::NotFound);
  EXPECT_EQ(testing::resolve(*core, kPid, "/src").error(), FsErrorKind::NotFound);
  ASSERT_TRUE(core->xattr_set(kPid, "/src/main.c", "user.k", "v"));
  EXPECT_TRUE(testing::resolve(*core, kPid, "/src/main.c"));
  EXPECT_EQ(core->xattr_get(kPid, "/src/main.c", "user.k"), "v");
  EXPECT_EQ(core->getattr(kPid, "/src/main.c")->size, 9u);
  EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;");
  char value[8];
  EXPECT_LT(::getxattr((lower() / "src/main.c").c_str(), "user.k", value, sizeof value), 0);
}

// A lower file the host cannot open for want of descriptors is answered as
// such, never as a fault of the file, and the log names the call and the
// file; the next open, with descriptors again, reads it.
TEST_F(OverlayOpsTest, ALowerFileOpenedWithoutDescriptorsLeftIsAnsweredSo) {
  const auto host = rebuild_over_counted_host();
  OpenOptions reading;
  reading.read = true;
  for (const int code : {EMFILE, ENFILE}) {
    SCOPED_TRACE(code);
    qv_trace::CaptureSubscriber capture(qv_trace::Level::warn);
    const qv_trace::ScopedSubscriber installed(capture);
    host->fail_next(qv_platform::HostCall::Openat, code, "main.c");
    EXPECT_EQ(core->open(kPid, "/src/main.c", reading).error(), FsErrorKind::TooManyOpenFiles);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, qv_trace::Level::warn);
    EXPECT_THAT(events[0].message, ::testing::AllOf(::testing::HasSubstr("/src/main.c"),
                                                    ::testing::HasSubstr("openat"),
                                                    ::testing::HasSubstr(std::strerror(code))));
  }
  EXPECT_TRUE(core->open(kPid, "/src/main.c", reading));
}

// A handle that reads a lower file in place reads the copy a later change
// makes, whichever handle or name made it: what is written through another
// handle, or under the name a rename gave it, is what the reader reads next.
TEST_F(OverlayOpsTest, AReaderOfALowerFileReadsTheCopyALaterChangeMakes) {
  const auto write_through = [&](const char* path, std::string_view bytes) {
    const HandleId writer = core->open(kPid, path, testing::read_write()).value();
    EXPECT_EQ(core->write(kPid, writer, 0, bytes), bytes.size()) << path;
    EXPECT_TRUE(core->close(kPid, writer)) << path;
  };
  const struct {
    const char* name;
    std::function<void(HandleId reader)> change;
    const char* read;
    std::uint32_t links = 1;
  } cases[] = {
      {"a write through another handle",
       [&](HandleId) { write_through("/src/main.c", "INT main(void);"); }, "INT main(void);"},
      {"a rename, then a write under the new name",
       [&](HandleId) {
         ASSERT_TRUE(core->rename(kPid, "/src/main.c", "/src/moved.c", 0));
         write_through("/src/moved.c", "MOVED");
       },
       "MOVEDain;"},
      {"a mode change through the reader, then a write",
       [&](HandleId reader) {
         ASSERT_TRUE(core->set_mode_of_open_file(kPid, reader, 0600));
         write_through("/src/main.c", "MODE");
       },
       "MODEmain;"},
      {"a removal of the name (a whiteout), while the reader holds the file",
       [&](HandleId) { ASSERT_TRUE(core->unlink(kPid, "/src/main.c")); }, "int main;", 0},
  };
  OpenOptions reading;
  reading.read = true;
  for (const auto& [name, change, read, links] : cases) {
    rebuild_over_counted_host();
    const HandleId reader = core->open(kPid, "/src/main.c", reading).value();
    std::string buffer(64, '\0');
    buffer.resize(core->read(kPid, reader, 0, buffer).value());
    ASSERT_EQ(buffer, "int main;") << name;
    change(reader);
    buffer.assign(64, '\0');
    buffer.resize(core->read(kPid, reader, 0, buffer).value());
    EXPECT_EQ(buffer, read) << name;
    const Attributes held = core->getattr_of_open_file(kPid, reader).value();
    EXPECT_EQ(held.size, std::string_view(read).size()) << name;
    EXPECT_EQ(held.nlink, links) << name;
    EXPECT_TRUE(core->close(kPid, reader)) << name;
    EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;") << name;
  }
}

TEST_F(OverlayOpsTest, ANewLowerTreeShowsWhatItHasBelowDirectoriesTheOldOneLacked) {
  ASSERT_TRUE(core->mkdir(kPid, "/made", 0755));
  EXPECT_EQ(core->getattr(kPid, "/made/below").error(), FsErrorKind::NotFound);
  const std::filesystem::path other = dir.path() / "other";
  std::filesystem::create_directories(other / "made");
  std::ofstream(other / "made/below") << "below";
  ASSERT_TRUE(core->set_overlay_root(other));
  EXPECT_EQ(core->getattr(kPid, "/made/below")->size, 5u);
}

// A file only the lower tree holds takes a second name with nothing read
// first, through the plain path and through the branch: one node under both
// names, with the identity its lower path gives it.
TEST_F(OverlayOpsTest, ALowerFileNeverReadTakesASecondName) {
  const struct {
    Caller caller;
    const char* existing;
    const char* second;
  } cases[] = {
      {Caller(kPid), "/src/main.c", "/src/second.c"},
      {Caller(kPid, kDefault), "/src/deep/er/leaf", "/src/deep/er/second"},
  };
  for (const auto& [caller, existing, second] : cases) {
    ASSERT_TRUE(core->link(caller, existing, second)) << existing;
    const auto first_name = testing::resolve(*core, kPid, existing);
    const auto second_name = testing::resolve(*core, kPid, second);
    ASSERT_TRUE(first_name && second_name) << existing;
    EXPECT_EQ(first_name->node, second_name->node) << existing;
    const Node node = *core->upper_tree().node(kDefault, first_name->node);
    EXPECT_EQ(node.nlink, 2u) << existing;
    struct ::stat host {};
    ASSERT_EQ(::lstat((lower() / (existing + 1)).c_str(), &host), 0);
    EXPECT_EQ(node.stable_ino, lower_origin(existing, host.st_ino)) << existing;
  }
}

TEST_F(OverlayOpsTest, RmdirInBranchCopiesTheDirectoryUpFirst) {
  ASSERT_TRUE(core->rmdir(Caller(kPid, kDefault), "/empty"));
  EXPECT_EQ(core->getattr(kPid, "/empty").error(), FsErrorKind::NotFound);
}

}  // namespace
}  // namespace quorvelfs_core::vfs
