/*
 * Builds a small real directory tree for each fixture test and checks what the lower layer reports
 * about it: statuses, lookups, listings, opens and link targets. Tests that watch host traffic
 * make a second layer on a counting host, note a count, act, and compare the count again. Whether
 * a status is read anew depends on the open RequestScope, so those tests open and close scopes
 * around their asks. Held directories are a separate saving and show up as fewer Openat2 calls.
 * The last two tests need no fixture: one covers roots that can't be served, the other normalizes
 * paths purely as text.
 */
#include "quorvelfs_core/overlay/host_lower_fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include "quorvelfs_core/paths.hpp"
#include "qv_platform/request_scope.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::overlay {
namespace {

class HostLowerFsTest : public ::testing::Test {
 protected:
  // The layer is created last because create_lower_fs returns an error for a root that does not
  // exist yet. The contents matter to later tests: "hello" gives size 5, and the link text
  // "file.txt" gives size 8.
  void SetUp() override {
    std::filesystem::create_directories(root() / "dir/sub");
    std::ofstream(root() / "dir/file.txt") << "hello";
    ASSERT_EQ(::symlink("file.txt", (root() / "dir/link").c_str()), 0);
    ASSERT_EQ(::symlink("missing-target", (root() / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0644), 0);
    lower = std::move(create_lower_fs(root()).value());
  }
  // The root sits one level below the temporary directory, which leaves room beside it for objects
  // that lie outside the lower tree.
  std::filesystem::path root() const { return dir.path() / "lower"; }

  // Declared before the layer, so it is destroyed after it: the layer lets go of the tree before
  // the temporary directory object ends.
  qv_testkit::TempDir dir;
  std::shared_ptr<LowerFs> lower;
};

TEST_F(HostLowerFsTest, StatReportsTheObjectItselfWithoutTypeBits) {
  const Attributes link = lower->stat("/dir/link").value();
  EXPECT_TRUE(link.is_symlink);
  EXPECT_FALSE(link.is_dir);
  EXPECT_EQ(link.size, 8u) << "length of the target";
  const Attributes directory = lower->stat("/dir").value();
  EXPECT_TRUE(directory.is_dir);
  // The directory holds a subdirectory, for which many host file systems count extra links; the
  // layer reports one regardless.
  EXPECT_EQ(directory.nlink, 1u);
  // The mask leaves only bits above the permission, set-id and sticky bits, so a file type left in
  // the mode would show up here.
  EXPECT_EQ(directory.mode & ~07777u, 0u);
  const Attributes fifo = lower->stat("/fifo").value();
  EXPECT_FALSE(fifo.is_dir);
  EXPECT_FALSE(fifo.is_symlink);
  EXPECT_EQ(fifo.special, (Special{Special::Kind::Fifo, 0}));
  EXPECT_TRUE(lower->open_ro("/fifo")) << "opened without waiting for a writer";
  EXPECT_EQ(fifo.mode, 0644u & ~::umask(::umask(0)));
  EXPECT_EQ(fifo.permissions[0], true);
  // A missing name is NotFound wherever the walk stops, even with further components behind it,
  // while a regular file used as a directory is told apart as NotADirectory.
  EXPECT_EQ(lower->stat("/nothing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->stat("/dir/nothing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->stat("/dir/sub/nothing/deeper").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->stat("/dir/file.txt/inside").error(), FsErrorKind::NotADirectory);
  EXPECT_TRUE(lower->stat("/dir/sub").value().is_dir);
  // The explicit length of 4 keeps the embedded null byte. Read as a C string this path would
  // shrink to "/a" and give NotFound; the layer reports Io instead.
  EXPECT_EQ(lower->stat(std::string("/a\0b", 4)).error().kind(), FsErrorKind::Io);
}

// What git's index compares with a file's status (inode number, change and
// modification seconds) reads as the host has it, so a repository in the
// lower tree is not read again in full after every mount.
TEST_F(HostLowerFsTest, StatShowsTheHostsInodeNumberAndChangeTime) {
  // Setting old times moves the modification time to second 1,000,000, while the host sets the
  // change time to now. The two then differ for the file, so a layer that mixed them up would
  // fail.
  const timespec long_ago[2] = {{.tv_sec = 1'000'000, .tv_nsec = 0},
                                {.tv_sec = 1'000'000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "dir/file.txt").c_str(), long_ago, 0), 0);
  for (const std::string_view path : {"/dir/file.txt", "/dir"}) {
    struct ::stat expected {};
    // The leading slash has to go: joining an absolute path onto the root would discard the root
    // and ask about "/dir" on the host itself.
    ASSERT_EQ(::lstat((root() / path.substr(1)).c_str(), &expected), 0);
    const Attributes status = lower->stat(path).value();
    EXPECT_EQ(status.lower_inode, expected.st_ino) << path;
    EXPECT_EQ(status.times[kChangeTime].seconds, expected.st_ctim.tv_sec) << path;
    EXPECT_EQ(status.times[kModifyTime].seconds, expected.st_mtim.tv_sec) << path;
  }
}

// The mapping does not need the object to exist, since neither a/b nor etc is in the tree. A ".."
// with nothing left to remove is dropped, so "/../../etc" becomes etc below the root, and a path
// that already starts with the root is not prefixed twice.
TEST_F(HostLowerFsTest, HostPathsAlwaysLandInsideTheRoot) {
  const std::string r = root().string();
  EXPECT_EQ(lower->host_path("/a/b"), root() / "a/b");
  EXPECT_EQ(lower->host_path("/../../etc"), root() / "etc");
  EXPECT_EQ(lower->host_path(r + "/a"), root() / "a") << "already a host path";
  EXPECT_EQ(lower->host_path("/"), root());
  EXPECT_EQ(lower->host_path("../../etc"), root() / "etc") << "relative paths never climb";
}

TEST_F(HostLowerFsTest, LookupAndLinks) {
  EXPECT_EQ(lower->lookup("/dir").value().kind, LowerObject::Kind::Dir);
  EXPECT_EQ(lower->lookup("/dir/file.txt").value().kind, LowerObject::Kind::File);
  // An object that is neither a directory nor a link, such as this fifo, is looked up as a File;
  // its special kind shows only in the status.
  EXPECT_EQ(lower->lookup("/fifo").value().kind, LowerObject::Kind::File);
  // The lookup describes the link itself, so a target that does not exist is no error.
  const LowerObject dangling = lower->lookup("/dangling").value();
  EXPECT_EQ(dangling.kind, LowerObject::Kind::Link);
  EXPECT_EQ(dangling.target, "missing-target");
  EXPECT_EQ(dangling.link_kind, 0);
  EXPECT_EQ(lower->lookup("/nothing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->readlink("/dir/link").value(), "file.txt");
  // host_link takes a host path and needs no layer. An object that is not a link is a success
  // holding nothing, not an error.
  EXPECT_EQ(host_link(*qv_platform::posix_host_calls(), root() / "dir/link").value()->target,
            "file.txt");
  EXPECT_EQ(host_link(*qv_platform::posix_host_calls(), root() / "dir/file.txt").value(),
            std::nullopt);
}

TEST_F(HostLowerFsTest, ReadsFilesAndListsDirectories) {
  const qv_base::UniqueFd file = lower->open_ro("/dir/file.txt").value();
  // Zero-filled and longer than the five bytes read, so the text is null-terminated when it is
  // turned into a string below.
  char buffer[16] = {};
  EXPECT_EQ(::read(file.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "hello");

  // The host promises no order for directory entries, and the indexed checks below need one.
  auto entries = lower->readdir("/dir").value();
  std::ranges::sort(entries, {}, &DirEntry::name);
  ASSERT_EQ(entries.size(), 3u);
  // The sizes come from the objects themselves: 5 bytes of "hello", and for the link the 8
  // characters of its target.
  EXPECT_EQ(entries[0], (DirEntry{"file.txt", 5, false, false, std::nullopt}));
  EXPECT_EQ(entries[1], (DirEntry{"link", 8, false, true, LinkKind{0}}));
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_TRUE(entries[2].is_dir);

  // Listing a regular file is Io, unlike a stat below a file, which is NotADirectory.
  EXPECT_EQ(lower->readdir("/dir/file.txt").error().kind(), FsErrorKind::Io);
  EXPECT_EQ(lower->readdir("/nothing").error(), FsErrorKind::NotFound);
}

// Within one request a status read once, by itself or by a listing, serves
// the request's later asks; the next request, or work outside any, reads the
// host again, and a layer made not to reuse statuses always does.
TEST_F(HostLowerFsTest, AStatusServesTheRestOfTheRequestThatReadIt) {
  // The twin answers from the real tree, as the sizes below show, and counts the calls made
  // through it.
  auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  const auto counted = create_lower_fs(root(), host).value();
  // Reading a status can cost a walk to the directory as well as the status call, so both are
  // summed; an unchanged sum means the host was asked neither.
  const auto calls = [&] {
    return host->count(qv_platform::HostCall::Statx) + host->count(qv_platform::HostCall::Openat2);
  };
  {
    // The request lasts as long as this object, so the closing brace of the block ends it and its
    // kept statuses no longer serve.
    const qv_platform::RequestScope request;
    const std::size_t before = calls();
    ASSERT_EQ(counted->stat("/dir/file.txt")->size, 5u);
    EXPECT_GT(calls(), before);
    const std::size_t read_once = calls();
    EXPECT_EQ(counted->stat("/dir/file.txt")->size, 5u);
    EXPECT_EQ(counted->stat("dir/./file.txt")->size, 5u) << "the same object, spelled otherwise";
    EXPECT_EQ(calls(), read_once);

    // Listing reads the status of each entry, which is why the two asks after it cost nothing. A
    // name the listing did not hold is still answered as NotFound.
    ASSERT_TRUE(counted->open_directory("/dir").value()->list());
    const std::size_t listed = calls();
    EXPECT_TRUE(counted->stat("/dir/sub")->is_dir);
    EXPECT_TRUE(counted->stat("/dir/link")->is_symlink);
    EXPECT_EQ(calls(), listed) << "the listing read them";
    EXPECT_EQ(counted->stat("/dir/missing").error(), FsErrorKind::NotFound);
  }
  // Rewritten between two requests: the size goes from 5 to 10, so a status carried over from the
  // first request would be caught.
  std::ofstream(root() / "dir/file.txt") << "longer now";
  {
    const qv_platform::RequestScope next;
    EXPECT_EQ(counted->stat("/dir/file.txt")->size, 10u) << "a new request reads anew";
  }
  std::ofstream(root() / "dir/file.txt") << "hi";
  EXPECT_EQ(counted->stat("/dir/file.txt")->size, 2u) << "outside a request nothing is kept";

  // This layer shares the counting host with the first one, so the count is taken again after its
  // first stat. Even inside one request the second stat must raise it.
  const auto never = create_lower_fs(root(), host, StatusReuse::never).value();
  const qv_platform::RequestScope request;
  ASSERT_TRUE(never->stat("/dir/file.txt"));
  const std::size_t once = calls();
  ASSERT_TRUE(never->stat("/dir/file.txt"));
  EXPECT_GT(calls(), once);
}

// A directory of thousands of names is listed in one request, whose asks
// after each entry's attributes and identity then read the host no more.
TEST_F(HostLowerFsTest, AListingOfThousandsOfNamesServesEachOfThemInItsRequest) {
  constexpr int kNames = 20000;
  std::filesystem::create_directory(root() / "big");
  for (int index = 0; index < kNames; ++index)
    std::ofstream(root() / "big" / ("name-" + std::to_string(index)));
  auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  const auto counted = create_lower_fs(root(), host).value();
  const qv_platform::RequestScope request;
  ASSERT_EQ(counted->open_directory("/big").value()->list().value().size(), std::size_t{kNames});
  // Taken after the listing, so the calls the listing itself needed do not count against the stats
  // that follow.
  const std::size_t listed = host->count(qv_platform::HostCall::Statx);
  // Steps of 997 sample 21 names, from index 0 to 19940. If only some of the listed statuses were
  // kept, a sample among the dropped ones would cost another Statx.
  for (int index = 0; index < kNames; index += 997)
    ASSERT_TRUE(counted->stat("/big/name-" + std::to_string(index)));
  EXPECT_EQ(host->count(qv_platform::HostCall::Statx), listed);
}

// The directory holding an object is walked to from the root once and
// held: later status reads, opens and link reads in it are one call
// relative to it. A link there, at the end or on the way, is still
// refused, each failure says why, and a layer that never reuses statuses
// walks again each time.
TEST_F(HostLowerFsTest, ObjectsOfOneDirectoryAreReachedFromItsOneWalk) {
  auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  const auto counted = create_lower_fs(root(), host).value();
  // Openat2 stands for a walk from the root. Calls made relative to a held directory are of other
  // kinds and leave this count alone.
  const auto walks = [&] { return host->count(qv_platform::HostCall::Openat2); };
  const std::size_t before = walks();
  // No request is open in this test, so no status is reused; the count stays at one only because
  // the directory is held.
  ASSERT_TRUE(counted->open_ro("/dir/file.txt"));
  EXPECT_EQ(walks() - before, 1u);
  ASSERT_TRUE(counted->open_ro("/dir/file.txt"));
  EXPECT_TRUE(counted->stat("/dir/sub").value().is_dir);
  EXPECT_EQ(counted->readlink("/dir/link").value(), "file.txt");
  EXPECT_EQ(counted->lookup("/dir/link").value().kind, LowerObject::Kind::Link);
  EXPECT_EQ(counted->stat("/dir/missing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(walks() - before, 1u) << "all relative to the held directory";

  EXPECT_EQ(counted->open_ro("/dir/link").error().kind(), FsErrorKind::Io) << "a final link";
  EXPECT_EQ(counted->open_ro("/dir/missing").error(), FsErrorKind::NotFound);
  // The link's target is missing, yet the answer is NotADirectory rather than NotFound: the link
  // itself is the component that cannot be entered, just like the fifo.
  EXPECT_EQ(counted->open_ro("/dangling/below").error(), FsErrorKind::NotADirectory);
  EXPECT_EQ(counted->open_ro("/fifo/below").error(), FsErrorKind::NotADirectory);

  const auto never = create_lower_fs(root(), host, StatusReuse::never).value();
  const std::size_t uncached = walks();
  ASSERT_TRUE(never->open_ro("/dir/file.txt"));
  ASSERT_TRUE(never->open_ro("/dir/file.txt"));
  EXPECT_EQ(walks() - uncached, 2u);
}

// Held directories are bounded: past the bound the least recently used is
// let go and walked to again when next needed, and every answer stays
// right.
TEST_F(HostLowerFsTest, HeldDirectoriesAreBounded) {
  std::filesystem::create_directories(root() / "other");
  std::ofstream(root() / "other/file.txt") << "other";
  std::ofstream(root() / "dir/sub/file.txt") << "sub";
  auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  // O_PATH gives a handle that serves as a starting point for walks but cannot be read from. It is
  // moved into the layer, which owns it from then on.
  qv_base::UniqueFd root_directory(::open(root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Constructed directly rather than through create_lower_fs in order to pass the bound, here two
  // held directories.
  const HostLowerFs bounded(root(), std::move(root_directory), host, StatusReuse::within_request,
                            2);
  const auto walks = [&] { return host->count(qv_platform::HostCall::Openat2); };
  const auto size_of = [&](const std::string& path) { return bounded.stat(path).value().size; };
  const std::size_t before = walks();
  // The third ask walks nowhere, but it makes dir the more recently used, so other is the one to
  // go when a third directory is needed.
  EXPECT_EQ(size_of("/dir/file.txt"), 5u);
  EXPECT_EQ(size_of("/other/file.txt"), 5u);
  EXPECT_EQ(size_of("/dir/file.txt"), 5u);
  EXPECT_EQ(walks() - before, 2u) << "two directories held";
  // Now dir/sub takes the place of other, leaving dir and dir/sub held. The ask after it finds dir
  // still there, and the last one has to walk to other again.
  EXPECT_EQ(size_of("/dir/sub/file.txt"), 3u);
  EXPECT_EQ(walks() - before, 3u);
  EXPECT_EQ(size_of("/dir/file.txt"), 5u);
  EXPECT_EQ(walks() - before, 3u) << "used last, still held";
  EXPECT_EQ(size_of("/other/file.txt"), 5u);
  EXPECT_EQ(walks() - before, 4u) << "least recently used, let go";
}

// A lower path deeper than one host call takes (PATH_MAX) is walked a
// piece at a time, still never through a link.
TEST_F(HostLowerFsTest, PathsDeeperThanOneHostCallTakesAreWalked) {
  // Made one directory at a time, as no host path can name the deepest.
  const std::string name(255, 'l');
  qv_base::UniqueFd deepest(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path;
  // Each turn adds 256 bytes, a slash and 255 letters. With a PATH_MAX of 4096 the loop ends at
  // 8192 bytes, 32 levels deep.
  while (path.size() < std::size_t{PATH_MAX} * 2) {
    ASSERT_EQ(::mkdirat(deepest.get(), name.c_str(), 0755), 0);
    // The new handle is opened relative to the old one before the assignment closes the old one,
    // so only one level stays open at a time.
    deepest = qv_base::UniqueFd(::openat(deepest.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    path += "/" + name;
  }
  {
    const qv_base::UniqueFd made(::openat(deepest.get(), "file", O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::write(made.get(), "deep", 4), 4);
  }
  ASSERT_EQ(::symlinkat("file", deepest.get(), "link"), 0);

  EXPECT_EQ(lower->stat(path + "/file").value().size, 4u);
  const qv_base::UniqueFd file = lower->open_ro(path + "/file").value();
  char buffer[8] = {};
  EXPECT_EQ(::read(file.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(lower->readdir(path).value().size(), 2u);
  EXPECT_EQ(lower->readlink(path + "/link").value(), "file");
  // Splitting the walk must not blur the errors: a missing last name and a link used as a
  // directory are told apart as on short paths.
  EXPECT_EQ(lower->stat(path + "/missing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->stat(path + "/link/below").error(), FsErrorKind::NotADirectory);
}

TEST_F(HostLowerFsTest, InvalidUtf8NamesAreListedWithReplacementCharacters) {
  // The bytes 0xFF and 0xFE cannot occur in valid UTF-8. Each is replaced by its own U+FFFD,
  // written EF BF BD, so two bad bytes give two replacement characters.
  std::ofstream(root() / "dir/sub/bad\xff\xfe") << "";
  const auto entries = lower->readdir("/dir/sub").value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(HostLowerFsTest, ExtendedAttributesAndDefaults) {
  EXPECT_EQ(lower->getxattr("/dir/file.txt", "user.x").error(), FsErrorKind::Unsupported);
  EXPECT_EQ(lower->listxattr("/dir").error(), FsErrorKind::Unsupported);
  EXPECT_EQ(lower->identity("/dir").value(), std::nullopt);
  EXPECT_EQ(lower->metadata("/dir").value(), std::nullopt);
  EXPECT_EQ(lower->file_attributes("/dir").value(), 0u);
  // The defaults above hold only for objects that exist; a missing one is an error, not an empty
  // answer.
  EXPECT_EQ(lower->identity("/nothing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->metadata("/nothing").error(), FsErrorKind::NotFound);
  EXPECT_EQ(lower->file_attributes("/nothing").error(), FsErrorKind::NotFound);
  EXPECT_TRUE(lower->metadata_in("/").empty());
  EXPECT_TRUE(lower->identities_in("/").empty());
}

// A link inside the lower tree that points out of it is served as a link and
// never walked through.
TEST_F(HostLowerFsTest, NeverFollowsALinkOutOfTheRoot) {
  // Made beside the root, so reaching it through the tree takes following a link.
  std::filesystem::create_directories(dir.path() / "outside");
  std::ofstream(dir.path() / "outside/secret") << "secret";
  ASSERT_EQ(::symlink((dir.path() / "outside").c_str(), (root() / "escape").c_str()), 0);
  EXPECT_EQ(lower->lookup("/escape").value().kind, LowerObject::Kind::Link);
  EXPECT_EQ(lower->lookup("/escape/secret").error(), FsErrorKind::NotADirectory);
  EXPECT_EQ(lower->stat("/escape/secret").error(), FsErrorKind::NotADirectory);
  EXPECT_FALSE(lower->open_ro("/escape/secret").has_value());
  // Even as the last component the link is not opened as the directory it points to.
  EXPECT_FALSE(lower->readdir("/escape").has_value());
  ASSERT_EQ(::symlink((dir.path() / "outside/secret").c_str(), (root() / "file-link").c_str()), 0);
  EXPECT_FALSE(lower->open_ro("/file-link").has_value());
  // Deeper down, a link among the directories is refused the same way.
  ASSERT_EQ(::symlink((dir.path() / "outside").c_str(), (root() / "dir/escape").c_str()), 0);
  EXPECT_EQ(lower->stat("/dir/escape/secret").error(), FsErrorKind::NotADirectory);
  EXPECT_FALSE(lower->open_ro("/dir/escape/secret").has_value());
}

TEST(CreateLowerFs, RefusesMissingRootsAndFiles) {
  qv_testkit::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A root that is a file is NotADirectory, but a missing root is Io, not the NotFound that a
  // missing object inside the tree gives.
  EXPECT_EQ(create_lower_fs(dir.path() / "file").error(), FsErrorKind::NotADirectory);
  EXPECT_EQ(create_lower_fs(dir.path() / "missing").error().kind(), FsErrorKind::Io);
}

TEST(LexicalNormalization, Examples) {
  // Only the text counts, so links on the host play no part. In "a/../../b" the first ".." removes
  // a and the second has nothing to remove, so it stays and gives "../b"; in an absolute path such
  // a ".." is dropped. Only whole components count as "." or "..", which leaves "..b" and "..." as
  // ordinary names, and a relative path that cancels out becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"/../x", "/x"},
      {"a/../../b", "../b"},
      {"//", "/"},
      {"", "."},
      {"../..", "../.."},
      {"/..", "/"},
      {"a/..", "."},
      {"./a//b", "a/b"},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"a", "a"},
      {"/.a/..b/...", "/.a/..b/..."},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a//b", "/a/b"},
      {"a/", "a"},
      {"/a/b/", "/a/b"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lexically_normalize_path(input), expected) << input;
  }
}

}  // namespace
}  // namespace quorvelfs_core::overlay
