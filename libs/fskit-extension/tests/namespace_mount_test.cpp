// Names and listings of a volume served through a real FUSE mount: what
// lookups find, directories listed whole or in small pieces, listings the
// opens of a directory share within a budget, the control directory, and
// branch directories that never share an inode with the default tree. The
// engine is filled through its C interface directly.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mounted_volume.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// The engine behind a mounted volume, reached without the mount.
class EngineSide {
 public:
  explicit EngineSide(const QuorvelFsVolume& volume) : handle_(volume.core_handle()) {
    EXPECT_EQ(qf_register_process(handle_, 7, 0, 0, 0, &pid_), 0);
  }
  void mkdir(const std::string& path) const {
    ASSERT_EQ(qf_mkdir(handle_, pid_, path.c_str(), 0755), 0) << path;
  }
  void make_node(const std::string& path, std::uint32_t mode) const {
    ASSERT_EQ(qf_mknod(handle_, pid_, path.c_str(), mode, 0), 0) << path;
  }
  void symlink(const std::string& target, const std::string& path) const {
    ASSERT_EQ(qf_symlink(handle_, pid_, target.c_str(), path.c_str()), 0) << path;
  }
  void unlink(const std::string& path) const {
    ASSERT_EQ(qf_unlink(handle_, pid_, path.c_str()), 0) << path;
  }
  // A branch made from a snapshot of the default tree, as its directory name.
  [[nodiscard]] std::string make_branch() const {
    const auto engine = quorvelfs_ffi::engine_registry().get_core(handle_);
    const auto snapshot = engine->snapshot_create(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    const auto branch = engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                        std::nullopt, std::nullopt);
    EXPECT_TRUE(branch.has_value());
    return branch->to_string();
  }

 private:
  std::uint64_t handle_;
  std::uint32_t pid_ = 0;
};

// The names of `directory` but "." and "..", read with readdir.
std::multiset<std::string> listing(const fs::path& directory) {
  std::multiset<std::string> names;
  DIR* stream = ::opendir(directory.c_str());
  EXPECT_NE(stream, nullptr) << directory << ": " << std::strerror(errno);
  if (stream == nullptr)
    return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(stream);
  return names;
}

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::array<char, 256> chunk{};
  while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
    output += chunk.data();
  if (pipe != nullptr)
    ::pclose(pipe);
  return output;
}

struct ::stat stat_at(const std::string& path) {
  struct ::stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : output_of(command)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST(MountedNames, LookupsFindEachKindAndRefuseWhatIsNotThere) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.mkdir("/d");
  engine.make_node("/d/f", S_IFREG | 0644);
  engine.make_node("/pipe", S_IFIFO | 0644);
  engine.symlink("d/f", "/link");
  engine.make_node("/" + std::string(255, 'n'), S_IFREG | 0644);

  struct Case {
    std::string path;
    mode_t type;  // 0 when the lookup fails
    int error;
  };
  const std::vector<Case> cases = {
      {"d", S_IFDIR, 0},
      {"d/f", S_IFREG, 0},
      {"pipe", S_IFIFO, 0},
      {"link", S_IFLNK, 0},
      {std::string(255, 'n'), S_IFREG, 0},
      {std::string(256, 'n'), 0, ENAMETOOLONG},
      {"missing", 0, ENOENT},
      {"d/f/below", 0, ENOTDIR},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path.substr(0, 40));
    struct ::stat info {};
    const int result = ::lstat((mounted.mount_point() / row.path).c_str(), &info);
    if (row.type == 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, row.error);
    } else {
      ASSERT_EQ(result, 0) << std::strerror(errno);
      EXPECT_EQ(info.st_mode & S_IFMT, row.type);
    }
  }
  struct ::stat directory {};
  struct ::stat file {};
  ASSERT_EQ(::stat((mounted.mount_point() / "d").c_str(), &directory), 0);
  ASSERT_EQ(::stat((mounted.mount_point() / "link").c_str(), &file), 0);
  EXPECT_NE(directory.st_ino, file.st_ino);
  EXPECT_TRUE(S_ISREG(file.st_mode));  // the link was followed to d/f
  std::array<char, 64> target{};
  const ssize_t length =
      ::readlink((mounted.mount_point() / "link").c_str(), target.data(), target.size());
  EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(std::max<ssize_t>(length, 0))),
            "d/f");
}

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
           mounted.core().calls_of(Call::resolve_id).size();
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
      if (calls[at].call == Call::getattr || calls[at].call == Call::resolve_id)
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

TEST(MountedNames, TheControlDirectoryListsTheControlFile) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const fs::path control = mounted.mount_point() / ".quorvelfs";
  struct ::stat info {};
  ASSERT_EQ(::stat(control.c_str(), &info), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(listing(control), std::multiset<std::string>{"control"});
}

TEST(MountedNames, AFileAndItsBranchCopyAreDifferentInodes) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string branch = engine.make_branch();

  EXPECT_EQ(listing(mounted.mount_point() / "branches").count(branch), 1u);
  const fs::path in_branch = mounted.mount_point() / "branches" / branch / "f";
  struct ::stat original {};
  struct ::stat copy {};
  ASSERT_EQ(::stat((mounted.mount_point() / "f").c_str(), &original), 0) << std::strerror(errno);
  ASSERT_EQ(::stat(in_branch.c_str(), &copy), 0) << std::strerror(errno);
  EXPECT_NE(original.st_ino, copy.st_ino);
  // Looked up again, each keeps its own inode.
  struct ::stat again {};
  ASSERT_EQ(::stat(in_branch.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, copy.st_ino);
  EXPECT_EQ(listing(in_branch.parent_path()).count("f"), 1u);
}

TEST(MountedFiles, BytesWrittenThroughOneDescriptorAreReadThroughAnother) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string path = (mounted.mount_point() / "f").string();
  const int writer = ::open(path.c_str(), O_WRONLY);
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  // The read-only open came last; writes still reach the file.
  ASSERT_EQ(::pwrite(writer, "hello world", 11, 0), 11) << std::strerror(errno);
  std::array<char, 32> buffer{};
  EXPECT_EQ(std::string(buffer.data(),
                        static_cast<std::size_t>(::pread(reader, buffer.data(), buffer.size(), 6))),
            "world");
  ::close(writer);
  ::close(reader);

  struct ::stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 11);
  std::ifstream again(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "hello world");
  std::ofstream(path, std::ios::trunc) << "new";
  std::ifstream truncated(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(truncated), {}), "new");
}

TEST(MountedFiles, AFileRemovedWhileOpenStaysReadable) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string path = (mounted.mount_point() / "f").string();
  std::ofstream(path) << "kept";
  const int open_file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(open_file, 0);
  engine.unlink("/f");
  std::array<char, 16> buffer{};
  const ssize_t got = ::pread(open_file, buffer.data(), buffer.size(), 0);
  const int read_error = errno;
  EXPECT_EQ(got, 4) << std::strerror(read_error);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "kept");
  ::close(open_file);
}

// The errno of a call that answers -1 on failure; 0 when it succeeded.
int error_of(int result) {
  return result == 0 || result > 0 ? 0 : errno;
}

TEST(MountedPosix, NamesAreMadeRemovedAndRenamedAsOnAnyFileSystem) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  const auto at = [&](const std::string& name) { return (root / name).string(); };
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0) << std::strerror(errno);
  std::ofstream(at("d/inside")) << "x";
  ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
  std::ofstream(at("a")) << "from a";
  std::ofstream(at("b")) << "from b";

  struct Case {
    std::string what;
    std::function<int()> call;
    int error;  // expected errno, 0 for success
  };
  const std::vector<Case> cases = {
      {"rmdir of a non-empty directory", [&] { return ::rmdir(at("d").c_str()); }, ENOTEMPTY},
      {"exclusive create of an existing name",
       [&] { return ::open(at("a").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644); }, EEXIST},
      {"a 255-byte name",
       [&] {
         const int made = ::open(at(std::string(255, 'l')).c_str(), O_CREAT | O_WRONLY, 0644);
         return made < 0 ? made : ::close(made);
       },
       0},
      {"a 256-byte name",
       [&] { return ::open(at(std::string(256, 'l')).c_str(), O_CREAT | O_WRONLY, 0644); },
       ENAMETOOLONG},
      {"mkfifo", [&] { return ::mkfifo(at("fifo").c_str(), 0644); }, 0},
      {"symbolic link", [&] { return ::symlink("a", at("to-a").c_str()); }, 0},
      {"hard link", [&] { return ::link(at("a").c_str(), at("a2").c_str()); }, 0},
      {"rename over a file", [&] { return ::rename(at("b").c_str(), at("a").c_str()); }, 0},
      {"rename over an empty directory",
       [&] {
         ::mkdir(at("moving").c_str(), 0755);
         return ::rename(at("moving").c_str(), at("empty").c_str());
       },
       0},
      {"rename that exchanges the two names",
       [&] {
         return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, at("a2").c_str(), AT_FDCWD,
                                           at("a").c_str(), RENAME_EXCHANGE));
       },
       EINVAL},
      {"rmdir of an empty directory", [&] { return ::rmdir(at("empty").c_str()); }, 0},
  };
  for (const Case& row : cases)
    EXPECT_EQ(error_of(row.call()), row.error) << row.what << ": " << std::strerror(errno);

  EXPECT_TRUE(S_ISFIFO(stat_at(at("fifo")).st_mode));
  std::ifstream replaced(at("a"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "from b");
  EXPECT_FALSE(fs::exists(at("b")));
  // The hard link kept the first a's bytes, and now only its own name.
  EXPECT_EQ(stat_at(at("a2")).st_nlink, 1u);
  std::ifstream linked(at("a2"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linked), {}), "from a");
  ASSERT_EQ(::link(at("a2").c_str(), at("a3").c_str()), 0);
  EXPECT_EQ(stat_at(at("a2")).st_nlink, 2u);
  std::array<char, 8> target{};
  EXPECT_EQ(::readlink(at("to-a").c_str(), target.data(), target.size()), 1);
  const std::vector<std::string> listed = output_lines("ls '" + root.string() + "'");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "fifo"), 1);
}

TEST(MountedPosix, OpenFilesSurviveRemovalAndTheirDirectorysRename) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  ASSERT_EQ(::mkdir((root / "old").c_str(), 0755), 0);
  const std::string file = (root / "old" / "f").string();
  const int open_file = ::open(file.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(open_file, 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(open_file, "before", 6, 0), 6);
  ASSERT_EQ(::rename((root / "old").c_str(), (root / "new").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(open_file, "after!", 6, 0), 6) << std::strerror(errno);
  std::ifstream moved(root / "new" / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "after!");
  std::ofstream(root / "new" / "f", std::ios::app) << "+";

  ASSERT_EQ(::unlink((root / "new" / "f").c_str()), 0) << std::strerror(errno);
  std::array<char, 16> buffer{};
  const ssize_t got = ::pread(open_file, buffer.data(), buffer.size(), 0);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "after!+");
  ::close(open_file);
  EXPECT_FALSE(fs::exists(root / "new" / "f"));
}

// A directory held open through the default branch's directory is the one
// renamed through the root: what is looked up or made through it is found
// at its new name, as a working directory follows its directory's rename.
TEST(MountedPosix, ADirectoryHeldThroughTheBranchDirectoryFollowsARenameThroughTheRoot) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  ASSERT_EQ(::mkdir((root / "old").c_str(), 0755), 0);
  std::ofstream(root / "old" / "f") << "x";
  const fs::path through_branch = root / "branches" / "0000000000000000" / "old";
  const qv_base::UniqueFd held(::open(through_branch.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  ASSERT_EQ(::rename((root / "old").c_str(), (root / "new").c_str()), 0) << std::strerror(errno);
  struct ::stat info {};
  EXPECT_EQ(::fstatat(held.get(), "f", &info, 0), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdirat(held.get(), "made", 0755), 0) << std::strerror(errno);
  EXPECT_TRUE(fs::is_directory(root / "new" / "made"));
}

TEST(MountedPosix, AFileCreatedExecutableRuns) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const std::string script = (mounted.mount_point() / "script").string();
  const int made = ::open(script.c_str(), O_CREAT | O_WRONLY, 0755);
  ASSERT_GE(made, 0);
  const std::string body = "#!/bin/sh\nexit 7\n";
  ASSERT_EQ(::write(made, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(made);
  EXPECT_EQ(stat_at(script).st_mode & 0777, 0755u);
  EXPECT_EQ(WEXITSTATUS(std::system(script.c_str())), 7);
}

TEST(MountedPosix, ManyOpenRemoveCloseCyclesLeaveNoHandlesBehind) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  // The engine allows a user 1024 open handles: any left behind would stop the
  // cycles well before the end.
  for (int cycle = 0; cycle < 2000; ++cycle) {
    const std::string path = (mounted.mount_point() / ("f" + std::to_string(cycle))).string();
    const int file = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(file, 0) << "cycle " << cycle << ": " << std::strerror(errno);
    ASSERT_EQ(::write(file, "x", 1), 1) << "cycle " << cycle;
    ASSERT_EQ(::unlink(path.c_str()), 0) << "cycle " << cycle;
    ::close(file);
  }
}

TEST(MountedPosix, ARenameAcrossBranchesIsRefused) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(64);
  const EngineSide engine(mounted.volume());
  engine.make_node("/f", S_IFREG | 0644);
  const std::string branch = engine.make_branch();
  const fs::path in_branch = mounted.mount_point() / "branches" / branch;
  EXPECT_EQ(::rename((mounted.mount_point() / "f").c_str(), (in_branch / "g").c_str()), -1);
  EXPECT_EQ(errno, EXDEV);  // as between two mounts, so mv copies
  // Each side writes its own bytes and reads them back.
  {
    std::ofstream(mounted.mount_point() / "f") << "default";
    std::ofstream(in_branch / "f") << "branch";
  }
  std::ifstream original(mounted.mount_point() / "f");
  std::ifstream copy(in_branch / "f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(original), {}), "default");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "branch");
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
