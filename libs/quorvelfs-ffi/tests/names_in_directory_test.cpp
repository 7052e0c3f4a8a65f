// The calls on a name in a directory known by its id, and its listing by
// that id: they answer what the path calls answer, follow the directory
// wherever it moves, and leave to the path calls what only a path can
// settle.

#include <sys/stat.h>

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

constexpr std::int32_t kByPathOnly = 95;

class NamesInDirectoryTest : public EngineTest {
 protected:
  std::uint64_t id_of(const std::string& path) {
    std::uint64_t id = 0;
    EXPECT_EQ(qf_resolve_id(handle_, kPid, path.c_str(), &id, nullptr), 0) << path;
    return id;
  }

  std::int32_t getattr_in(std::uint64_t directory, const char* name, Record& record,
                          std::uint64_t& id) {
    std::uint8_t buffer[64] = {};
    const std::int32_t code =
        qf_getattr_in(handle_, kPid, directory, name, buffer, sizeof buffer, &id);
    if (code == 0)
      record = decode_record(buffer);
    return code;
  }
};

TEST_F(NamesInDirectoryTest, AnswersWhatThePathCallsAnswer) {
  std::uint64_t top = 0;
  ASSERT_EQ(qf_mkdir_in(handle_, kPid, quorvelfs_core::kRootNodeId, "top", 0750, &top), 0);
  EXPECT_EQ(top, id_of("/top"));
  std::uint64_t below = 0;
  ASSERT_EQ(qf_mkdir_in(handle_, kPid, top, "below", 0700, &below), 0);
  EXPECT_EQ(below, id_of("/top/below"));

  Record by_node;
  std::uint64_t found = 0;
  ASSERT_EQ(getattr_in(top, "below", by_node, found), 0);
  Record by_path;
  ASSERT_EQ(getattr("/top/below", by_path), 0);
  EXPECT_EQ(found, below);
  EXPECT_EQ(by_node.mode, by_path.mode);
  EXPECT_EQ(by_node.kind, by_path.kind);
  EXPECT_EQ(by_node.nlink, by_path.nlink);

  EXPECT_EQ(qf_mkdir_in(handle_, kPid, top, "below", 0700, &found), 17);
  EXPECT_EQ(getattr_in(top, "missing", by_node, found), 2);
  EXPECT_EQ(qf_rmdir_in(handle_, kPid, quorvelfs_core::kRootNodeId, "top"), 66);
  EXPECT_EQ(qf_rmdir_in(handle_, kPid, top, "missing"), 2);
  ASSERT_EQ(qf_rmdir_in(handle_, kPid, top, "below"), 0);
  EXPECT_EQ(getattr("/top/below", by_path), 2);
  EXPECT_THAT(list("/top"), ::testing::IsEmpty());
}

TEST_F(NamesInDirectoryTest, FollowsTheDirectoryWhereverItMoves) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a", 0755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a/b", 0755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a/b/c", 0755), 0);
  const std::uint64_t b = id_of("/a/b");
  const std::uint64_t c = id_of("/a/b/c");
  // An ancestor renamed while the deep directory is held: a request on it
  // reaches it at its new place.
  ASSERT_EQ(qf_rename(handle_, kPid, "/a", "/moved"), 0);
  Record record;
  std::uint64_t found = 0;
  ASSERT_EQ(getattr_in(b, "c", record, found), 0);
  EXPECT_EQ(found, c);
  std::uint64_t made = 0;
  ASSERT_EQ(qf_mkdir_in(handle_, kPid, c, "d", 0755, &made), 0);
  EXPECT_EQ(made, id_of("/moved/b/c/d"));

  // Once removed, its id names no directory: only its old path could
  // settle what a request means now, and a new directory of that path is
  // another node.
  ASSERT_EQ(qf_rmdir(handle_, kPid, "/moved/b/c/d"), 0);
  ASSERT_EQ(qf_rmdir(handle_, kPid, "/moved/b/c"), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/moved/b/c", 0755), 0);
  EXPECT_NE(id_of("/moved/b/c"), c);
  EXPECT_EQ(qf_mkdir_in(handle_, kPid, c, "d", 0755, &made), kByPathOnly);
  EXPECT_EQ(getattr_in(c, "d", record, found), kByPathOnly);
  EXPECT_EQ(qf_rmdir_in(handle_, kPid, c, "d"), kByPathOnly);
}

TEST_F(NamesInDirectoryTest, LeavesToThePathCallsWhatOnlyAPathSettles) {
  ASSERT_EQ(qf_mknod(handle_, kPid, "/file", 0100644, 0), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/dir", 0755), 0);
  const std::uint64_t file = id_of("/file");
  const std::uint64_t dir = id_of("/dir");
  struct Case {
    std::uint64_t directory;
    const char* name;
  };
  const Case cases[] = {
      {quorvelfs_core::kRootNodeId, "branches"},  // the root shows its own there
      {dir, "."},
      {dir, ".."},
      {file, "x"},  // no directory
  };
  for (const Case& each : cases) {
    Record record;
    std::uint64_t found = 0;
    EXPECT_EQ(getattr_in(each.directory, each.name, record, found), kByPathOnly) << each.name;
    EXPECT_EQ(qf_mkdir_in(handle_, kPid, each.directory, each.name, 0755, &found), kByPathOnly)
        << each.name;
    EXPECT_EQ(qf_rmdir_in(handle_, kPid, each.directory, each.name), kByPathOnly) << each.name;
  }
  // A name that is no UTF-8 is refused as a path with it is.
  std::uint64_t found = 0;
  EXPECT_EQ(qf_mkdir_in(handle_, kPid, dir, "\xff", 0755, &found), 22);
}

// The whole packed listing of a directory: by its path, or by its id.
struct PackedListing {
  std::int32_t code = 0;
  std::vector<std::uint8_t> bytes;
};

PackedListing listing_by_path(std::uint64_t handle, const std::string& path) {
  PackedListing listing{.code = 0, .bytes = std::vector<std::uint8_t>(std::size_t{1} << 20)};
  std::uint64_t used = 0;
  listing.code = qf_readdir_entries(handle, kPid, path.c_str(), listing.bytes.data(),
                                    listing.bytes.size(), &used);
  listing.bytes.resize(listing.code == 0 ? used : 0);
  return listing;
}

PackedListing listing_by_node(std::uint64_t handle, std::uint64_t directory) {
  PackedListing listing{.code = 0, .bytes = std::vector<std::uint8_t>(std::size_t{1} << 20)};
  std::uint64_t used = 0;
  listing.code = qf_readdir_entries_in(handle, kPid, directory, listing.bytes.data(),
                                       listing.bytes.size(), &used);
  listing.bytes.resize(listing.code == 0 ? used : 0);
  return listing;
}

// Names, kinds and ids as the path form packs them, children looked up in
// more than one batch, wherever the directory has moved meanwhile.
TEST_F(NamesInDirectoryTest, ListsByIdWhatTheDirectorysPathLists) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a", 0755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a/d", 0755), 0);
  for (int index = 0; index < 1500; ++index) {
    const std::string path = "/a/d/f" + std::to_string(index);
    ASSERT_EQ(qf_mknod(handle_, kPid, path.c_str(), S_IFREG | 0644, 0), 0) << path;
  }
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/a/d/sub", 0700), 0);
  ASSERT_EQ(qf_symlink(handle_, kPid, "sub", "/a/d/link"), 0);
  const std::uint64_t d = id_of("/a/d");

  const PackedListing by_node = listing_by_node(handle_, d);
  ASSERT_EQ(by_node.code, 0);
  EXPECT_EQ(by_node.bytes, listing_by_path(handle_, "/a/d").bytes);
  ASSERT_EQ(qf_rename(handle_, kPid, "/a", "/moved"), 0);
  ASSERT_EQ(qf_unlink(handle_, kPid, "/moved/d/f7"), 0);
  const PackedListing moved = listing_by_node(handle_, d);
  ASSERT_EQ(moved.code, 0);
  EXPECT_EQ(moved.bytes, listing_by_path(handle_, "/moved/d").bytes);
  EXPECT_EQ(moved.bytes.size() + std::string("f7").size() + 1 + 1 + 8, by_node.bytes.size());

  // Too small a buffer is told the bytes the entries need, as by path.
  std::uint8_t small[8] = {};
  std::uint64_t used = 0;
  EXPECT_EQ(qf_readdir_entries_in(handle_, kPid, d, small, sizeof small, &used), 34);
  EXPECT_EQ(used, moved.bytes.size());
}

// What the id no longer names as a directory, or never did, is listed by
// its item's path, which tells what is there now; so is the root, which
// shows "branches" besides its node's children.
TEST_F(NamesInDirectoryTest, LeavesToThePathFormADirectoryTheIdNoLongerNames) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/gone", 0755), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/remade", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/file", S_IFREG | 0644, 0), 0);
  const std::uint64_t gone = id_of("/gone");
  const std::uint64_t remade = id_of("/remade");
  ASSERT_EQ(qf_rmdir(handle_, kPid, "/gone"), 0);
  ASSERT_EQ(qf_rmdir(handle_, kPid, "/remade"), 0);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/remade", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/remade/new", S_IFREG | 0644, 0), 0);
  struct Case {
    const char* what;
    std::uint64_t directory;
  };
  const Case cases[] = {
      {"removed", gone},
      {"removed, its path made again", remade},
      {"a file", id_of("/file")},
      {"never made", id_of("/file") + 1000},
      {"the root", quorvelfs_core::kRootNodeId},
  };
  for (const Case& each : cases)
    EXPECT_EQ(listing_by_node(handle_, each.directory).code, kByPathOnly) << each.what;
}

// Events carry paths: while a sink listens, every change by node is left
// to the path calls, so the sink hears of each; with none, nothing is lost.
TEST_F(NamesInDirectoryTest, LeavesChangesToThePathCallsWhileAnEventSinkListens) {
  struct PathsHeard final : quorvelfs_core::vfs::EventSink {
    void on_event(const quorvelfs_core::vfs::EventKind& event) override {
      if (const auto* created = std::get_if<quorvelfs_core::vfs::events::Created>(&event))
        paths.push_back(created->path);
    }
    std::vector<std::string> paths;
  };
  std::uint64_t top = 0;
  ASSERT_EQ(qf_mkdir_in(handle_, kPid, quorvelfs_core::kRootNodeId, "top", 0755, &top), 0);
  const auto heard = std::make_shared<PathsHeard>();
  engine()->event_sinks().add(1, heard);
  std::uint64_t made = 0;
  EXPECT_EQ(qf_mkdir_in(handle_, kPid, top, "below", 0755, &made), kByPathOnly);
  Record record;
  EXPECT_EQ(getattr_in(top, "below", record, made), kByPathOnly);
  EXPECT_EQ(qf_rmdir_in(handle_, kPid, top, "below"), kByPathOnly);
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/top/below", 0755), 0);
  EXPECT_THAT(heard->paths, ::testing::ElementsAre("/top/below"));

  engine()->event_sinks().remove(1);
  EXPECT_EQ(qf_rmdir_in(handle_, kPid, top, "below"), 0);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
