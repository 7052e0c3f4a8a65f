// Listings of a volume served through a real FUSE mount: directories listed
// whole or in small pieces, what a listing hands the kernel, and listings the
// opens of a directory share within a budget. The engine is filled through
// its C interface directly.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine_side.hpp"
#include "mounted_reads.hpp"
#include "mounted_volume.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

TEST(MountedNames, ABigDirectoryOfLongNamesListsCompletely) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/big");
  constexpr int kEntries = 3000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string suffix = std::to_string(i);
    engine.make_node("/big/" + std::string(200 - suffix.size(), 'x') + suffix, S_IFREG | 0644);
  }
  const std::string big = (mounted.mount_point() / "big").string();
  EXPECT_EQ(listing(big).size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(output_of("ls '" + big + "' | wc -l"), std::to_string(kEntries) + "\n");
  EXPECT_EQ(output_of("find '" + big + "' -mindepth 1 | wc -l"), std::to_string(kEntries) + "\n");
}

// A listing hands the kernel each entry with its attributes and inode, as a
// lookup would: statting every listed name then asks the volume nothing, and
// each name shows what the listing said of it.
TEST(MountedNames, AListingHandsTheKernelWhatALookupOfEachEntryWould) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/d");
  engine.mkdir("/d/sub");
  engine.make_node("/d/pipe", S_IFIFO | 0600);
  engine.symlink("sub", "/d/link");
  for (int i = 0; i < 40; ++i)
    engine.make_node("/d/file-" + std::to_string(i), S_IFREG | 0640);
  const fs::path directory = mounted.mount_point() / "d";

  std::map<std::string, std::pair<ino_t, unsigned char>> listed;
  DIR* stream = ::opendir(directory.c_str());
  ASSERT_NE(stream, nullptr);
  while (const dirent* entry = ::readdir(stream)) {
    if (std::string name = entry->d_name; name != "." && name != "..")
      listed[name] = {entry->d_ino, entry->d_type};
  }
  ::closedir(stream);
  ASSERT_EQ(listed.size(), 43u);

  const auto asked = [&] {
    return mounted.core().calls_of(Call::getattr).size() +
           mounted.core().calls_of(Call::resolve_id).size() +
           mounted.core().calls_of(Call::lookup).size();
  };
  const std::size_t before = asked();
  for (const auto& [name, entry] : listed) {
    struct ::stat info {};
    ASSERT_EQ(::lstat((directory / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_ino, entry.first) << name;
    EXPECT_EQ(IFTODT(info.st_mode), entry.second) << name;
  }
  EXPECT_EQ(asked(), before) << "every name was known from the listing";
  EXPECT_TRUE(S_ISFIFO(stat_at((directory / "pipe").string()).st_mode));
  EXPECT_EQ(stat_at((directory / "file-7").string()).st_mode & 07777, 0640u);
}

// A listing of a directory whose names the kernel holds already (a tree
// walk after `git status` stat'ed every file) asks the volume nothing of
// them again, and leaves each name as the kernel held it; a name it does
// not hold yet comes with what a lookup would give, as in any listing.
TEST(MountedNames, AListingAsksNothingOfTheNamesTheKernelHoldsAlready) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/d");
  engine.mkdir("/d/sub");
  engine.symlink("sub", "/d/link");
  for (int i = 0; i < 40; ++i)
    engine.make_node("/d/file-" + std::to_string(i), S_IFREG | 0640);
  const fs::path directory = mounted.mount_point() / "d";
  std::map<std::string, struct ::stat> held;
  for (const std::string name : {"sub", "link", "file-0", "file-17", "file-39"}) {
    ASSERT_EQ(::lstat((directory / name).c_str(), &held[name]), 0) << name;
  }
  engine.make_node("/d/new", S_IFREG | 0600);

  // The paths the volume asked the engine about, from the `first` call on;
  // a question by the directory's node names only the entry, and every
  // such question here is asked in /d.
  const auto asked_since = [&](std::size_t first) {
    std::vector<RecordedCall> calls = mounted.core().calls();
    std::set<std::string> paths;
    for (std::size_t at = first; at < calls.size(); ++at) {
      if (calls[at].call == Call::getattr || calls[at].call == Call::resolve_id ||
          calls[at].call == Call::lookup)
        paths.insert(calls[at].path);
      else if (calls[at].call == Call::getattr_in)
        paths.insert("/d/" + calls[at].path);
    }
    return paths;
  };
  const std::size_t before = mounted.core().calls().size();
  std::map<std::string, std::pair<ino_t, unsigned char>> listed;
  DIR* stream = ::opendir(directory.c_str());
  ASSERT_NE(stream, nullptr);
  while (const dirent* entry = ::readdir(stream)) {
    if (std::string name = entry->d_name; name != "." && name != "..")
      listed[name] = {entry->d_ino, entry->d_type};
  }
  ::closedir(stream);
  ASSERT_EQ(listed.size(), 43u);
  const std::set<std::string> asked = asked_since(before);
  for (const auto& [name, info] : held)
    EXPECT_FALSE(asked.contains("/d/" + name)) << name << " was looked up again";
  EXPECT_TRUE(asked.contains("/d/file-1"));
  EXPECT_TRUE(asked.contains("/d/new"));

  for (const auto& [name, info] : held) {
    EXPECT_EQ(listed[name].first, info.st_ino) << name;
    EXPECT_EQ(listed[name].second, IFTODT(info.st_mode)) << name;
  }
  const std::size_t after_listing = mounted.core().calls().size();
  for (const auto& [name, entry] : listed) {
    struct ::stat info {};
    ASSERT_EQ(::lstat((directory / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_ino, entry.first) << name;
    EXPECT_EQ(IFTODT(info.st_mode), entry.second) << name;
  }
  EXPECT_THAT(asked_since(after_listing), ::testing::IsEmpty())
      << "every name was known to the kernel";
  EXPECT_EQ(stat_at((directory / "new").string()).st_mode & 07777, 0600u);
}

TEST(MountedNames, AListingReadInSmallPiecesResumesWhereItStopped) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  std::multiset<std::string> expected = {"branches"};
  for (int i = 0; i < 100; ++i) {
    engine.make_node("/entry-" + std::to_string(i), S_IFREG | 0644);
    expected.insert("entry-" + std::to_string(i));
  }
  // getdents64 with room for a few entries at a time.
  {
    const int directory = ::open(mounted.mount_point().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    std::multiset<std::string> seen;
    std::array<char, 160> buffer{};
    for (long got;
         (got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size())) > 0;) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
          seen.insert(name);
        at += entry->d_reclen;
      }
    }
    ::close(directory);
    EXPECT_EQ(seen, expected);
  }
  // A position kept with telldir resumes a listing opened afresh.
  {
    DIR* first = ::opendir(mounted.mount_point().c_str());
    ASSERT_NE(first, nullptr);
    std::multiset<std::string> seen;
    for (int i = 0; i < 30; ++i) {
      const dirent* entry = ::readdir(first);
      ASSERT_NE(entry, nullptr);
      if (std::string name = entry->d_name; name != "." && name != "..")
        seen.insert(name);
    }
    const long position = ::telldir(first);
    ::closedir(first);
    DIR* second = ::opendir(mounted.mount_point().c_str());
    ASSERT_NE(second, nullptr);
    ::seekdir(second, position);
    while (const dirent* entry = ::readdir(second))
      if (std::string name = entry->d_name; name != "." && name != "..")
        seen.insert(name);
    ::closedir(second);
    EXPECT_EQ(seen, expected);
  }
}

// The names of the next getdents64 batch of `directory`, an open
// descriptor, that fits in `bytes`; "." and ".." left out.
std::vector<std::string> next_batch(int directory, std::size_t bytes = 512) {
  std::vector<char> buffer(bytes);
  const long got = ::syscall(SYS_getdents64, directory, buffer.data(), buffer.size());
  EXPECT_GE(got, 0) << std::strerror(errno);
  std::vector<std::string> names;
  for (long at = 0; at < got;) {
    const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
    if (std::string name = entry->d_name; name != "." && name != "..")
      names.push_back(std::move(name));
    at += entry->d_reclen;
  }
  return names;
}

// A directory held through one path of the root tree and removed, or
// replaced by a rename, through the other is gone: a read of its listing,
// rewound or from a new open of it (as `ls` in it opens "."), fails as the
// kernel fails it for one removed through the path it is held by, even
// after it was listed while it was there.
TEST(MountedNames, ADirectoryGoneThroughTheOtherPathListsNothing) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const fs::path root = mounted.mount_point();
  const fs::path branch = root / "branches" / "0000000000000000";
  const struct {
    const char* name;
    fs::path held_through;
    fs::path gone_through;
    bool replaced;
  } cases[] = {
      {"removed-held-through-branch", branch, root, false},
      {"removed-held-through-root", root, branch, false},
      {"replaced-held-through-branch", branch, root, true},
      {"replaced-held-through-root", root, branch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::create_directory(root / c.name));
    const qv_base::UniqueFd held(::open((c.held_through / c.name).c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(held.valid()) << std::strerror(errno);
    EXPECT_THAT(next_batch(held.get()), ::testing::IsEmpty());
    if (c.replaced) {
      ASSERT_TRUE(fs::create_directories(root / "other" / "inside"));
      ASSERT_EQ(::rename((c.gone_through / "other").c_str(), (c.gone_through / c.name).c_str()), 0)
          << std::strerror(errno);
    } else {
      ASSERT_EQ(::rmdir((c.gone_through / c.name).c_str()), 0) << std::strerror(errno);
    }
    std::array<char, 512> buffer{};
    ASSERT_EQ(::lseek(held.get(), 0, SEEK_SET), 0) << std::strerror(errno);
    EXPECT_EQ(::syscall(SYS_getdents64, held.get(), buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, ENOENT);
    const std::string again = "/proc/self/fd/" + std::to_string(held.get());
    const qv_base::UniqueFd reopened(::open(again.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(reopened.valid()) << std::strerror(errno);
    EXPECT_EQ(::syscall(SYS_getdents64, reopened.get(), buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

// How many times the volume listed `path` through the C interface, by its
// path or by its node (a directory of the root's tree has its node's id
// as its inode number).
std::size_t listings_of(const MountedVolume& mounted, const std::string& path) {
  const auto node =
      static_cast<std::int64_t>(stat_at((mounted.mount_point() / path.substr(1)).string()).st_ino);
  const auto by_node = mounted.core().calls_of(Call::readdir_entries_in);
  return std::ranges::count(mounted.core().calls_of(Call::readdir_entries), path,
                            &RecordedCall::path) +
         std::ranges::count_if(by_node,
                               [&](const RecordedCall& call) { return call.values.at(0) == node; });
}

// A hundred opens of an unchanged directory, each read a little, cost the
// server one listing, which goes with the last of them. (No open reads to
// the end, so the kernel never answers a read from a listing of its own.)
TEST(MountedNames, OpensOfAnUnchangedDirectoryShareOneListing) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/d");
  for (int i = 0; i < 300; ++i)
    engine.make_node("/d/name-" + std::to_string(i), S_IFREG | 0644);
  const std::string directory = (mounted.mount_point() / "d").string();

  std::vector<qv_base::UniqueFd> opens;
  for (int i = 0; i < 100; ++i) {
    opens.emplace_back(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(opens.back().valid()) << std::strerror(errno);
    ASSERT_FALSE(next_batch(opens.back().get()).empty());
  }
  EXPECT_EQ(listings_of(mounted, "/d"), 1u);

  opens.clear();
  // The kernel hands closed handles back in its own time.
  ASSERT_TRUE(qv_testkit::eventually([&] { return mounted.directory_handles_open() == 0; }))
      << mounted.directory_handles_open() << " handles still open";
  const qv_base::UniqueFd later(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(later.valid()) << std::strerror(errno);
  ASSERT_FALSE(next_batch(later.get()).empty());
  EXPECT_EQ(listings_of(mounted, "/d"), 2u) << "the listing outlived its last open";
}

// Past the budget of the listings kept, the one read longest ago goes; its
// reader then goes on in a listing made anew, after the last name it took,
// though a name it took before has gone meanwhile.
TEST(MountedNames, AReaderWhoseListingWasDroppedGoesOnWhereItWas) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64, {.fs_name = "volume.img", .directory_listings_budget = 1});
  const EngineSide engine(mounted.volume());
  std::multiset<std::string> expected;
  for (const std::string directory : {"/a", "/b"}) {
    engine.mkdir(directory);
    for (int i = 0; i < 300; ++i)
      engine.make_node(directory + "/name-" + std::to_string(i), S_IFREG | 0644);
  }
  for (int i = 0; i < 300; ++i)
    expected.insert("name-" + std::to_string(i));

  const qv_base::UniqueFd first(
      ::open((mounted.mount_point() / "a").c_str(), O_RDONLY | O_DIRECTORY));
  const qv_base::UniqueFd second(
      ::open((mounted.mount_point() / "b").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(first.valid() && second.valid()) << std::strerror(errno);
  std::multiset<std::string> seen;
  const std::vector<std::string> taken = next_batch(first.get());
  ASSERT_FALSE(taken.empty());
  std::ranges::copy(taken, std::inserter(seen, seen.end()));
  ASSERT_EQ(::unlink((mounted.mount_point() / "a" / taken.front()).c_str()), 0)
      << std::strerror(errno);
  ASSERT_FALSE(next_batch(second.get()).empty());
  for (auto batch = next_batch(first.get()); !batch.empty(); batch = next_batch(first.get()))
    std::ranges::copy(batch, std::inserter(seen, seen.end()));

  EXPECT_EQ(seen, expected);
  EXPECT_EQ(listings_of(mounted, "/a"), 2u) << "the first listing was kept past the budget";
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
