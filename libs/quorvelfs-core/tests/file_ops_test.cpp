// Handles and file I/O, creating and removing names, attributes: the
// namespace operations over an in-memory engine.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "fs_test_support.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::read_write;

using testing::kDefault;
using testing::kPid;

using testing::make_core;

// Writes through these handles go to the current end of the file whatever offset is passed; the
// append tests below pass 0 each time and expect the text to follow what is already there.
OpenOptions appending() {
  OpenOptions options = read_write();
  options.append = true;
  return options;
}

// Reads from offset 0 through a handle the caller already holds, so it also works once the file
// has no name left. A failed read records a test failure and yields an empty string instead of
// stopping the test. Contents longer than `max` come back cut to that length.
std::string read_handle(FsCore& core, HandleId handle, std::size_t max = 256) {
  std::string buffer(max, '?');
  const auto count = core.read(kPid, handle, 0, buffer);
  EXPECT_TRUE(count) << count.error();
  buffer.resize(count.value_or(0));
  return buffer;
}

std::string read_path(FsCore& core, std::string_view path, Pid pid = kPid) {
  return testing::read_path(core, pid, path);
}

// Freezes a branch table under a snapshot scope, as snapshot creation does.
Scope freeze(FsCore& core, BranchId branch) {
  // The lock is held until the function returns, so no other thread that takes it can change the
  // branch table between finding it and placing it under the new scope.
  auto tables = core.node_tables()->lock();
  // The snapshot id is derived from the branch number alone, so freezing the same branch a second
  // time names the same scope again. Each test here freezes a branch once.
  const Scope scope = Scope::snapshot(SnapshotId::from_parts(1, branch.value + 1));
  tables->tables.emplace(scope, *tables->branch_table(branch));
  return scope;
}

// Fetches a node's bytes as one scope records them, going from the scope's table to the blob and
// then straight to storage. It uses neither a path nor a handle, so what it returns does not
// depend on what the live branch holds.
std::string read_scope(FsCore& core, const Scope& scope, NodeId node) {
  ContentId blob = 0;
  std::uint64_t size = 0;
  {
    // Only the blob id and size are taken out under the lock. The reference into the table must
    // not outlive this block, and the storage read below runs with the lock released.
    auto tables = core.node_tables()->lock();
    const auto& stream = (*tables->tables.at(scope).find(node))->file()->streams.at("");
    blob = stream.blob;
    size = stream.size;
  }
  std::string buffer(size, '\0');
  buffer.resize(core.storage().read(blob, 0, buffer).value());
  return buffer;
}

TEST(Handles, IdsRiseFromOneAndTheCapHolds) {
  FsConfig config;
  config.limits.max_open_handles = 2;
  auto core = make_core(config);
  EXPECT_EQ(core->create(kPid, "/a", read_write()), 1u);
  EXPECT_EQ(core->open(kPid, "/a", read_write()), 2u);
  EXPECT_EQ(core->open(kPid, "/a", read_write()).error(), FsErrorKind::TooManyOpenFiles);
  // Closing frees a place under the cap of two but does not give id 1 back: the next open takes a
  // fresh id, and the closed one stays invalid. An id that was never handed out, 99, gets the same
  // answer.
  ASSERT_TRUE(core->close(kPid, 1));
  EXPECT_EQ(core->open(kPid, "/a", read_write()), 4u) << "id 3 was consumed by the refusal";
  EXPECT_EQ(core->close(kPid, 1).error(), FsErrorKind::InvalidArgument);
  std::string buffer(4, '\0');
  EXPECT_EQ(core->read(kPid, 99, 0, buffer).error(), FsErrorKind::InvalidArgument);
}

TEST(FileIo, WritesReadsAndZeroFill) {
  auto core = make_core();
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  // The file is empty, so bytes 0 to 9 were never written and must read as zeros. The size is the
  // end of the write: 10 + 3 = 13.
  EXPECT_EQ(core->write(kPid, handle, 10, "abc"), 3u);
  EXPECT_EQ(read_handle(*core, handle), std::string(10, '\0') + "abc");
  EXPECT_EQ(core->getattr(kPid, "/f")->size, 13u);
  EXPECT_EQ(core->write(kPid, handle, 0, ""), 0u);

  // Access is judged by how each handle was opened, not by the file: the read-write handle above
  // stays open and usable while the next two are each refused one direction.
  OpenOptions read_only;
  read_only.read = true;
  const HandleId reader = core->open(kPid, "/f", read_only).value();
  EXPECT_EQ(core->write(kPid, reader, 0, "x").error(), FsErrorKind::AccessDenied);
  OpenOptions write_only;
  write_only.write = true;
  const HandleId writer = core->open(kPid, "/f", write_only).value();
  std::string buffer(4, '\0');
  EXPECT_EQ(core->read(kPid, writer, 0, buffer).error(), FsErrorKind::AccessDenied);
}

TEST(FileIo, TruncatingFarPastTheEndCostsNoMemory) {
  auto core = make_core();
  const HandleId handle = core->create(1, "/sparse", read_write()).value();
  // 16 GiB. An engine that stored the unwritten range as real bytes would need that much room just
  // for the truncate.
  constexpr std::uint64_t kSize = std::uint64_t{16} << 30;
  ASSERT_TRUE(core->truncate(1, "/sparse", kSize));
  // The write starts three bytes before the end and stops exactly at it, so the size must not
  // grow.
  ASSERT_EQ(core->write(1, handle, kSize - 3, "end"), 3u);
  EXPECT_EQ(core->getattr(1, "/sparse").value().size, kSize);
  // Six bytes from kSize - 6 straddle the edge between the unwritten range and the text: three
  // zeros, then "end". The '?' fill shows that the zeros come from the read and were not already
  // in the buffer.
  std::string tail(6, '?');
  ASSERT_EQ(core->read(1, handle, kSize - 6, tail), 6u);
  EXPECT_EQ(tail, std::string(3, '\0') + "end");
  EXPECT_TRUE(core->close(1, handle));
}

TEST(FileIo, DirectoriesOpenAsFilesButHoldNoBytes) {
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(kPid, "/d", 0755));
  // The open itself succeeds, even for reading and writing; the refusal comes from each read or
  // write on the handle.
  const HandleId handle = core->open(kPid, "/d", read_write()).value();
  std::string buffer(4, '\0');
  EXPECT_EQ(core->read(kPid, handle, 0, buffer).error(), FsErrorKind::IsADirectory);
  EXPECT_EQ(core->write(kPid, handle, 0, "x").error(), FsErrorKind::IsADirectory);
}

TEST(FileIo, ShareModesRefuseConflictingOpens) {
  auto core = make_core();
  OpenOptions exclusive_reader;
  exclusive_reader.read = true;
  exclusive_reader.share = {ShareMode::Read};
  // The creating handle has write access, so it is closed before the next open, which lets others
  // in for reading only.
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/f", read_write()).value()));
  const HandleId reader = core->open(kPid, "/f", exclusive_reader).value();
  // Refused for the write half of the request. The plain reader below asks for nothing beyond what
  // the first handle shares, so it gets in.
  EXPECT_EQ(core->open(kPid, "/f", read_write()).error(), FsErrorKind::AccessDenied);
  OpenOptions another_reader;
  another_reader.read = true;
  EXPECT_TRUE(core->open(kPid, "/f", another_reader));
  ASSERT_TRUE(core->close(kPid, reader));
  // The second reader is still open here. It left `share` at its default, which does not shut out
  // a writer, so closing the first reader is enough.
  EXPECT_TRUE(core->open(kPid, "/f", read_write()));
}

TEST(FileIo, ListingsNeedReadAndSearchPermission) {
  FsConfig config;
  config.security.enforce_posix_permissions = true;
  auto core = make_core(config);
  core->register_process_with_groups(1, 1, 501, 20, {});
  core->register_process_with_groups(2, 2, 502, 30, {});
  core->register_process_with_groups(3, 3, 0, 0, {});
  // Process 3 runs as uid 0 and opens up the root directory so that uid 501 can create "/d" in it
  // while permissions are enforced.
  ASSERT_TRUE(core->set_mode(3, "/", 0777));
  // Mode 0711 gives everyone but the owner search without read. Process 2, with uid 502 and group
  // 30, falls under "other": it could pass through the directory but may not list it, by path or
  // through `opendir`.
  ASSERT_TRUE(core->mkdir(1, "/d", 0711));
  EXPECT_TRUE(core->readdir_plus(1, "/d"));
  EXPECT_EQ(core->readdir_plus(2, "/d").error(), FsErrorKind::AccessDenied);
  EXPECT_EQ(core->opendir(Caller(2, kDefault), "/d").error(), FsErrorKind::AccessDenied);
}

TEST(FileIo, AppendsFromTwoHandlesNeverOverlap) {
  auto core = make_core();
  const HandleId first = core->create(kPid, "/log", appending()).value();
  const HandleId second = core->open(kPid, "/log", appending()).value();
  // Both writes pass offset 0, yet the second lands after the first, even though its handle was
  // opened while the file was still empty. The end is therefore found at write time, not at open
  // time.
  EXPECT_EQ(core->write(kPid, first, 0, "one"), 3u);
  EXPECT_EQ(core->write(kPid, second, 0, "two"), 3u);
  EXPECT_EQ(read_handle(*core, first), "onetwo");

  std::vector<std::thread> writers;
  for (HandleId handle : {first, second}) {
    // `handle` is captured by value because the loop variable is gone or changed by the time the
    // thread runs. A failed ASSERT inside the lambda leaves only that lambda, so the other thread
    // carries on and both are still joined.
    writers.emplace_back([&, handle] {
      for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(core->write(kPid, handle, 0, "xy"));
    });
  }
  for (auto& thread : writers)
    thread.join();
  // Two threads of 100 writes of 2 bytes add 400 to the 6 already there. Had two appends picked
  // the same end, one would have covered the other and the size would fall short of 406.
  EXPECT_EQ(core->getattr(kPid, "/log")->size, 6u + 400u);
}

TEST(FileIo, WriteAfterSnapshotLeavesTheSnapshotsBytes) {
  auto core = make_core();
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  ASSERT_TRUE(core->write(kPid, handle, 0, "before"));
  // The node id is taken before the freeze because it is the key for the same file in the frozen
  // table, where no path look-up is used.
  const NodeId node = testing::resolve(*core, kPid, "/f")->node;
  const Scope snapshot = freeze(*core, kDefault);
  // The new text has the same length as the old, so the size cannot tell the two apart: only the
  // bytes show whether the write went into the blob the snapshot still refers to.
  ASSERT_TRUE(core->write(kPid, handle, 0, "AFTER!"));
  EXPECT_EQ(read_handle(*core, handle), "AFTER!");
  EXPECT_EQ(read_scope(*core, snapshot, node), "before");
  // Shortening the live file is a second way to damage shared bytes. The branch keeps the first
  // two bytes of "AFTER!", while the snapshot still reads all six of its own.
  ASSERT_TRUE(core->truncate(kPid, "/f", 2));
  EXPECT_EQ(read_scope(*core, snapshot, node), "before");
  EXPECT_EQ(read_path(*core, "/f"), "AF");
}

TEST(FileIo, OpenInBranchWithTruncateUnsharesBeforeAnyWrite) {
  auto core = make_core();
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  ASSERT_TRUE(core->write(kPid, handle, 0, "shared"));
  const NodeId node = testing::resolve(*core, kPid, "/f")->node;
  const Scope snapshot = freeze(*core, kDefault);
  OpenOptions truncating = read_write();
  truncating.truncate = true;
  // No write follows this open. The two blob ids compared below must already differ, which shows
  // that the truncating open itself gave the branch its own content.
  ASSERT_TRUE(core->open(Caller(kPid, kDefault), "/f", truncating));
  auto tables = core->node_tables()->lock();
  const ContentId live = tables->get(kDefault, node)->file()->streams.at("").blob;
  const ContentId frozen = (*tables->tables.at(snapshot).find(node))->file()->streams.at("").blob;
  EXPECT_NE(live, frozen);
}

TEST(FileIo, AnUnlinkedOpenFileLivesUntilItsLastHandleCloses) {
  auto core = make_core();
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  ASSERT_TRUE(core->write(kPid, handle, 0, "data"));
  // The id has to be noted while the name still exists; after the unlink it is the only way to ask
  // the tree about the node.
  const NodeId node = testing::resolve(*core, kPid, "/f")->node;
  ASSERT_TRUE(core->unlink(kPid, "/f"));
  EXPECT_EQ(testing::resolve(*core, kPid, "/f").error(), FsErrorKind::NotFound);
  EXPECT_EQ(read_handle(*core, handle), "data");
  EXPECT_EQ(core->write(kPid, handle, 4, "+"), 1u);
  // With no names left the link count is 0, but the open handle keeps the node in the tree. The
  // close that follows is what removes it.
  EXPECT_EQ(core->upper_tree().node(kDefault, node)->nlink, 0u);
  ASSERT_TRUE(core->close(kPid, handle));
  EXPECT_FALSE(core->upper_tree().node(kDefault, node));
}

// Either order has to end with the node gone. If the unlink comes first, the close finds a node
// without names and must remove it; if the close comes first, the unlink finds no open handle and
// must remove it. The repeated rounds give the threads many chances to interleave.
TEST(FileIo, AnUnlinkRacingTheLastCloseNeverStrandsTheNode) {
  auto core = make_core();
  for (int round = 0; round < 300; ++round) {
    const HandleId handle = core->create(kPid, "/f", read_write()).value();
    const NodeId node = testing::resolve(*core, kPid, "/f")->node;
    std::thread closer([&] { EXPECT_TRUE(core->close(kPid, handle)); });
    // This is an EXPECT because an ASSERT would return before the join, and destroying a thread
    // that is still joinable ends the whole program.
    EXPECT_TRUE(core->unlink(kPid, "/f"));
    closer.join();
    ASSERT_FALSE(core->upper_tree().node(kDefault, node)) << "round " << round;
  }
}

TEST(Names, HardLinksCountTheirNames) {
  auto core = make_core();
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/a", read_write()).value()));
  ASSERT_TRUE(core->link(kPid, "/a", "/b"));
  EXPECT_EQ(core->getattr(kPid, "/a")->nlink, 2u);
  // Linking onto a taken name is refused and must leave the count alone. Removing "/a" then brings
  // it from 2 to 1, and the link to "/c" made in the branch brings it back to 2.
  EXPECT_EQ(core->link(kPid, "/a", "/b").error(), FsErrorKind::AlreadyExists);
  ASSERT_TRUE(core->mkdir(kPid, "/d", 0755));
  EXPECT_EQ(core->link(kPid, "/d", "/e").error(), FsErrorKind::IsADirectory);
  ASSERT_TRUE(core->unlink(kPid, "/a"));
  EXPECT_EQ(core->getattr(kPid, "/b")->nlink, 1u);
  ASSERT_TRUE(core->link(Caller(kPid, kDefault), "/b", "/c"));
  EXPECT_EQ(core->getattr(kPid, "/c")->nlink, 2u);
}

TEST(Names, DirectoriesCountTheirChildDirectories) {
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(kPid, "/d", 040750));
  const Attributes made = core->getattr(kPid, "/d").value();
  EXPECT_EQ(made.mode, 040750u) << "stored exactly as given";
  // A directory counts 2 for itself plus one for each child directory. The new "/d" has 2, and the
  // root, which holds only "/d", has 3.
  EXPECT_EQ(made.nlink, 2u);
  EXPECT_EQ(core->getattr(kPid, "/")->nlink, 3u);
  EXPECT_EQ(core->mkdir(kPid, "/D", 0755).error(), FsErrorKind::AlreadyExists)
      << "names are case-insensitive";
  // The limit on one name is 255 bytes, not counting the slash: 256 is refused and 255 accepted.
  // The accepted directory stays to the end and adds one to the root's link count.
  EXPECT_EQ(core->mkdir(kPid, "/" + std::string(256, 'n'), 0755).error(), FsErrorKind::NameTooLong);
  EXPECT_TRUE(core->mkdir(kPid, "/" + std::string(255, 'n'), 0755));
  ASSERT_TRUE(core->mkdir(kPid, "/d/sub", 0755));
  EXPECT_EQ(core->rmdir(kPid, "/d").error(), FsErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(core->rmdir(kPid, "/").error(), FsErrorKind::Busy);
  ASSERT_TRUE(core->rmdir(kPid, "/d/sub"));
  ASSERT_TRUE(core->rmdir(kPid, "/d"));
  EXPECT_EQ(core->getattr(kPid, "/")->nlink, 3u) << "the 255-byte directory remains";
  EXPECT_EQ(core->rmdir(kPid, "/d").error(), FsErrorKind::NotFound);
}

TEST(Names, SpecialFilesAndSymbolicLinks) {
  auto core = make_core();
  // The high bits of the mode choose the kind of file and are then dropped: 010640 makes a FIFO
  // whose mode reads back as 0640. A directory stores its type bits along with the rest, as the
  // test above shows.
  ASSERT_TRUE(core->mknod(kPid, "/fifo", 010640, 0));
  const Attributes fifo = core->getattr(kPid, "/fifo").value();
  EXPECT_EQ(fifo.special->kind, Special::Kind::Fifo);
  EXPECT_EQ(fifo.mode, 0640u);
  ASSERT_TRUE(core->mknod(kPid, "/plain", 0100600, 0));
  EXPECT_EQ(core->getattr(kPid, "/plain")->mode, 0600u);
  EXPECT_EQ(core->stats().open_handles, 0u) << "the transient handle is closed";
  // The directory type is refused here; directories are made through `mkdir`.
  EXPECT_EQ(core->mknod(kPid, "/dir", 040755, 0).error(), FsErrorKind::Unsupported);
  ASSERT_TRUE(core->mknod(kPid, "/tty", 020600, 0x0501));
  EXPECT_EQ(core->getattr(kPid, "/tty")->special, (Special{Special::Kind::Char, 0x0501}));

  ASSERT_TRUE(core->symlink(kPid, "a/b", "/link", 0));
  const Attributes link = core->getattr(kPid, "/link").value();
  EXPECT_TRUE(link.is_symlink);
  // The size of a link is the length of its target text, 3 for "a/b". Nothing exists at that
  // target, so the text is stored without being looked up.
  EXPECT_EQ(link.size, 3u);
  EXPECT_EQ(link.mode, 0777u);
  EXPECT_EQ(core->readlink(kPid, "/link"), "a/b");
  EXPECT_EQ(core->readlink(kPid, "/plain").error(), FsErrorKind::InvalidArgument);
  EXPECT_EQ(core->rmdir(kPid, "/link").error(), FsErrorKind::NotADirectory);
  ASSERT_TRUE(core->symlink(Caller(kPid, kDefault), "x", "/dirlink", 1));
  EXPECT_TRUE(core->rmdir(kPid, "/dirlink")) << "link kind 1 counts as a directory";
}

TEST(Attributes, NewFilesAndModeChanges) {
  auto core = make_core();
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/f", read_write()).value()));
  const Attributes file = core->getattr(kPid, "/f").value();
  EXPECT_EQ(file.size, 0u);
  EXPECT_EQ(file.nlink, 1u);
  EXPECT_EQ(file.mode, 0644u);
  // Three flags each for owner, group and others, in the order read, write, execute: 0644 is rw-,
  // r--, r--.
  EXPECT_EQ(file.permissions,
            (std::array<bool, 9>{true, true, false, true, false, false, true, false, false}));
  ASSERT_TRUE(core->symlink(kPid, "/f", "/l", 0));
  // The form that takes a process id follows the link and changes "/f"; the form that takes a
  // Caller further down stops at the link itself. `getattr` does not follow the link, so it can
  // show both results.
  ASSERT_TRUE(core->set_mode(kPid, "/l", 0600));
  EXPECT_EQ(core->getattr(kPid, "/f")->mode, 0600u) << "the target changes";
  EXPECT_EQ(core->getattr(kPid, "/l")->mode, 0777u);
  ASSERT_TRUE(core->set_mode(Caller(kPid, kDefault), "/l", 0700));
  EXPECT_EQ(core->getattr(kPid, "/l")->mode, 0700u) << "the in-branch form changes the link";

  ASSERT_TRUE(core->xattr_set(kPid, "/f", "user.k", "one"));
  ASSERT_TRUE(core->xattr_set(kPid, "/f", "user.k", "two"));
  EXPECT_EQ(core->xattr_get(kPid, "/f", "user.k"), "two");
  EXPECT_EQ(core->xattr_list(kPid, "/f"), std::vector<std::string>{"user.k"});
  EXPECT_EQ(core->xattr_get(kPid, "/f", "user.none").error(), FsErrorKind::NotFound);
  // A removal takes that name alone.
  ASSERT_TRUE(core->xattr_set(kPid, "/f", "user.kept", "kept"));
  ASSERT_TRUE(core->xattr_remove(kPid, "/f", "user.k"));
  EXPECT_EQ(core->xattr_list(kPid, "/f"), std::vector<std::string>{"user.kept"});
  EXPECT_EQ(core->xattr_remove(kPid, "/f", "user.k").error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->xattr_remove(kPid, "/missing", "user.k").error(), FsErrorKind::NotFound);

  // Seconds and nanoseconds are matched by index. The modify time takes the second entry of each
  // array, giving {2, 6}, and the birth time the fourth, giving {4, 8}.
  NodeTimes times;
  times.times = {1, 2, 3, 4};
  times.nsecs = {5, 6, 7, 8};
  ASSERT_TRUE(core->set_times(kPid, "/f", times));
  const Attributes timed = core->getattr(kPid, "/f").value();
  EXPECT_EQ(timed.times[kModifyTime], (Timespec{2, 6}));
  EXPECT_EQ(timed.times[kBirthTime], (Timespec{4, 8}));
  // Only the seconds are replaced. The nanoseconds stay from the first call, so the modify time
  // still ends in 6 and counts forward from the negative second.
  times.times = {-1, -315619200, 3, 4};
  ASSERT_TRUE(core->set_times(kPid, "/f", times));
  EXPECT_EQ(core->getattr(kPid, "/f")->times[kModifyTime], (Timespec{-315619200, 6}))
      << "a time before 1970 reads back as it was set";
}

// The ownership rules while permissions are enforced, one row per case.
TEST(Attributes, SetOwnerTable) {
  struct Case {
    const char* label;
    std::optional<std::uint32_t> caller_uid;  // none: unregistered
    std::vector<std::uint32_t> caller_groups;
    std::uint32_t uid, gid;  // requested
    bool root_bypass;
    std::optional<FsErrorKind> error;
    std::uint32_t owner_after, group_after;
    // Expects both bits to be gone when true. When false, it is enough that at least one of them
    // is still set.
    bool setid_cleared;
  };
  // An id of all ones asks for that id to be left as it is.
  constexpr std::uint32_t kSame = 0xFFFFFFFFu;
  // Naming the current value is not the same for both ids. A non-owner who passes the current gid,
  // 20, is refused, while a non-owner who passes the current uid, 501, succeeds and leaves the
  // set-id bits in place.
  const Case cases[] = {
      {"both unchanged", 501, {20}, kSame, kSame, false, {}, 501, 20, false},
      {"owner to own group", 501, {20, 30}, kSame, 30, false, {}, 501, 30, true},
      {"owner to foreign group",
       501,
       {20},
       kSame,
       40,
       false,
       FsErrorKind::OperationNotPermitted,
       501,
       20,
       false},
      {"non-owner passing the current gid",
       502,
       {20},
       kSame,
       20,
       false,
       FsErrorKind::OperationNotPermitted,
       501,
       20,
       false},
      {"non-root uid change",
       501,
       {20},
       502,
       kSame,
       false,
       FsErrorKind::OperationNotPermitted,
       501,
       20,
       false},
      {"non-owner same uid", 502, {20}, 501, kSame, false, {}, 501, 20, false},
      {"root changes both", 0, {0}, 777, 888, false, {}, 777, 888, true},
      {"root bypass", 0, {0}, 777, kSame, true, {}, 777, 20, true},
      {"unregistered",
       std::nullopt,
       {},
       777,
       888,
       false,
       FsErrorKind::AccessDenied,
       501,
       20,
       false},
  };
  for (const Case& c : cases) {
    FsConfig config;
    config.security.enforce_posix_permissions = true;
    config.security.root_bypass_permissions = c.root_bypass;
    // The default ids equal those of the file's owner. The unregistered row still expects a
    // refusal, so an unknown process must not be taken for the owner by way of these defaults.
    config.security.default_uid = 501;
    config.security.default_gid = 20;
    auto core = make_core(config);
    core->register_process_with_groups(1, 1, 501, 20, {});
    ASSERT_TRUE(core->close(1, core->create(1, "/f", read_write()).value()));
    // Both set-id bits go on before the call under test, so that the check at the end can see
    // whether it took them off.
    ASSERT_TRUE(core->set_mode(1, "/f", 06755));
    // A row without a uid leaves process 2 unregistered. A row with one must list at least one
    // group, since the first becomes the primary group.
    if (c.caller_uid) {
      core->register_process_with_groups(2, 2, *c.caller_uid, c.caller_groups.front(),
                                         c.caller_groups);
    }
    const auto result = core->set_owner(2, "/f", c.uid, c.gid);
    if (c.error) {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error(), *c.error) << c.label;
    } else {
      EXPECT_TRUE(result) << c.label << ": " << result.error();
    }
    // The node is read from the tree itself, so the check does not depend on what process 2 may
    // see. A refused row must also leave the owner, group and bits as they were.
    const Node node = *core->upper_tree().node(kDefault, testing::resolve(*core, 1, "/f")->node);
    EXPECT_EQ(node.uid, c.owner_after) << c.label;
    EXPECT_EQ(node.gid, c.group_after) << c.label;
    EXPECT_EQ((node.mode & 06000) == 0, c.setid_cleared) << c.label;
  }
}

TEST(Attributes, AnOwnerChangeClearsSetIdOnAFileOnly) {
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(1, "/shared", 02775));
  ASSERT_TRUE(core->close(1, core->create(1, "/tool", read_write()).value()));
  // The mode has to be set before the owner changes; set afterwards, the bits would still be there
  // and the check would show nothing.
  ASSERT_TRUE(core->set_mode(1, "/tool", 06755));
  ASSERT_TRUE(core->set_owner(1, "/shared", 501, 20));
  ASSERT_TRUE(core->set_owner(1, "/tool", 501, 20));
  // The directory still hands its group to new entries; the program no
  // longer runs as its old owner.
  EXPECT_EQ(core->getattr(1, "/shared")->mode & 07777, 02775u);
  EXPECT_EQ(core->getattr(1, "/tool")->mode & 07777, 0755u);
}

// A set-group-ID directory gives each new entry its group, whoever makes
// it, and each new directory its bit as well.
TEST(Attributes, ASetGroupIdDirectoryGivesNewEntriesItsGroup) {
  auto core = make_core();
  core->register_process_with_groups(2, 2, 501, 20, {});
  ASSERT_TRUE(core->mkdir(kPid, "/shared", 02777));
  // Group 1234 differs from the creator's group 20, so the gid of a new entry shows which of the
  // two it took.
  ASSERT_TRUE(core->set_owner(kPid, "/shared", 0, 1234));
  ASSERT_TRUE(core->close(2, core->create(2, "/shared/file", read_write()).value()));
  ASSERT_TRUE(core->mkdir(2, "/shared/dir", 0755));
  ASSERT_TRUE(core->mknod(2, "/shared/fifo", 010644, 0));
  ASSERT_TRUE(core->symlink(2, "file", "/shared/link", 0));
  // "/shared/dir" was asked for as 0755 and carries the set-group-ID bit only because its parent
  // gave it. This entry shows that the inherited bit is passed on in turn: 0700 becomes 02700.
  ASSERT_TRUE(core->mkdir(2, "/shared/dir/deeper", 0700));
  for (const char* path :
       {"/shared/file", "/shared/dir", "/shared/fifo", "/shared/link", "/shared/dir/deeper"}) {
    const Attributes made = core->getattr(2, path).value();
    EXPECT_EQ(made.uid, 501u) << path;
    EXPECT_EQ(made.gid, 1234u) << path;
  }
  EXPECT_EQ(core->getattr(2, "/shared/dir")->mode & 07777, 02755u);
  EXPECT_EQ(core->getattr(2, "/shared/dir/deeper")->mode & 07777, 02700u);
  EXPECT_EQ(core->getattr(2, "/shared/file")->mode & 07777, 0644u) << "a file takes no bit";
  ASSERT_TRUE(core->mkdir(2, "/plain", 0755));
  ASSERT_TRUE(core->mkdir(2, "/plain/dir", 0755));
  EXPECT_EQ(core->getattr(2, "/plain/dir")->gid, 20u) << "elsewhere the creator's group";
}

// Writing, truncating or giving away a program takes off the file
// capabilities it carried; a directory's attributes stay.
TEST(Attributes, AChangedProgramLosesItsFileCapabilities) {
  constexpr std::string_view kCapabilities = "security.capability";
  // Each row changes "/f" by a different route and returns its result, so one loop can run them
  // all. Each gets a new core, because the attribute has to be present again before the next
  // change.
  const std::vector<std::pair<const char*, std::function<FsResult<void>(FsCore&)>>> changes = {
      {"write",
       [](FsCore& core) -> FsResult<void> {
         const HandleId handle = QV_TRY(core.open(kPid, "/f", read_write()));
         QV_TRY(core.write(kPid, handle, 0, "x"));
         return core.close(kPid, handle);
       }},
      {"truncate", [](FsCore& core) { return core.truncate(kPid, "/f", 1); }},
      {"owner change", [](FsCore& core) { return core.set_owner(kPid, "/f", 1001, 0xFFFFFFFFu); }},
      {"offloaded write",
       [](FsCore& core) { return core.complete_io(kDefault, "/f", 0, 1, true); }},
  };
  for (const auto& [label, change] : changes) {
    auto core = make_core();
    ASSERT_TRUE(core->close(kPid, core->create(kPid, "/f", read_write()).value()));
    ASSERT_TRUE(core->xattr_set(kPid, "/f", kCapabilities, "caps"));
    // A second attribute shows that only the capability entry is dropped and the rest of the list
    // survives.
    ASSERT_TRUE(core->xattr_set(kPid, "/f", "user.note", "kept"));
    ASSERT_TRUE(change(*core)) << label;
    EXPECT_EQ(core->xattr_list(kPid, "/f"), std::vector<std::string>{"user.note"}) << label;
  }
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(kPid, "/d", 0755));
  ASSERT_TRUE(core->xattr_set(kPid, "/d", kCapabilities, "caps"));
  ASSERT_TRUE(core->set_owner(kPid, "/d", 1001, 0xFFFFFFFFu));
  EXPECT_TRUE(core->xattr_get(kPid, "/d", kCapabilities));
}

TEST(Attributes, SetOwnerInBranchIsForRootOnly) {
  FsConfig config;
  config.security.enforce_posix_permissions = true;
  auto core = make_core(config);
  core->register_process_with_groups(1, 1, 0, 0, {});
  core->register_process_with_groups(2, 2, 501, 20, {});
  // Both the ordinary user and the unregistered process 3 are refused in this form, though the
  // mode and owner of the root directory are never in question.
  EXPECT_EQ(core->set_owner(Caller(2, kDefault), "/", 1, 1).error(), FsErrorKind::AccessDenied);
  EXPECT_EQ(core->set_owner(Caller(3, kDefault), "/", 1, 1).error(), FsErrorKind::AccessDenied);
  // The path form lets even an unregistered process through when both ids are left unchanged,
  // since nothing would be altered.
  EXPECT_TRUE(core->set_owner(3, "/", 0xFFFFFFFFu, 0xFFFFFFFFu)) << "row 1 on the root";
  ASSERT_TRUE(core->set_owner(Caller(1, kDefault), "/", 0xFFFFFFFFu, 7));
  EXPECT_EQ(core->getattr(1, "/")->uid, 0u) << "an id of all ones leaves it unchanged";
  EXPECT_EQ(core->getattr(1, "/")->gid, 7u);
}

TEST(Events, NamespaceChangesReportTheirPaths) {
  auto core = make_core();
  auto recorder = std::make_shared<testing::EventRecorder>();
  core->event_sinks().add(1, recorder);
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  // An empty write succeeds but reports nothing, so the single Modified event expected below
  // belongs to the "x" that follows.
  ASSERT_TRUE(core->write(kPid, handle, 0, ""));
  ASSERT_TRUE(core->write(kPid, handle, 0, "x"));
  ASSERT_TRUE(core->mkdir(kPid, "/d", 0755));
  ASSERT_TRUE(core->unlink(kPid, "/f"));
  // The refused link must add no event. The list is compared as a whole, so an extra event or a
  // different order fails the test.
  ASSERT_TRUE(core->link(Caller(kPid, kDefault), "/d", "/e").error() == FsErrorKind::IsADirectory);
  EXPECT_EQ(recorder->seen, (std::vector<EventKind>{events::Created{"/f"}, events::Modified{"/f"},
                                                    events::Created{"/d"}, events::Removed{"/f"}}));
}

// A user sees which of the paths it gave an operation failed, whatever
// step of the operation refused it.
TEST(Errors, NameThePathTheCallerGave) {
  auto core = make_core();
  ASSERT_TRUE(core->mkdir(kPid, "/d", 0755));
  ASSERT_TRUE(core->close(kPid, core->create(kPid, "/d/f", read_write()).value()));
  struct Case {
    std::string_view operation;
    // `error_of` turns the differing result types into one optional error, so every row can share
    // this signature.
    std::function<std::optional<FsError>()> run;
    FsErrorKind kind;
    std::string_view path;
  };
  // Every operation is meant to fail and leave the tree as it was, so the rows can share one core.
  // The path expected is the one passed in, not the place where the walk stopped: `mkdir` on
  // "/d/f/x" stops at the file "/d/f" but names "/d/f/x". For the two renames it is the argument
  // at fault, first the source and then the destination.
  const std::vector<Case> cases = {
      {"getattr", [&] { return testing::error_of(core->getattr(kPid, "/none")); },
       FsErrorKind::NotFound, "/none"},
      {"open", [&] { return testing::error_of(core->open(kPid, "/d/none", read_write())); },
       FsErrorKind::NotFound, "/d/none"},
      {"create", [&] { return testing::error_of(core->create(kPid, "/d/f", read_write())); },
       FsErrorKind::AlreadyExists, "/d/f"},
      {"mkdir below a file", [&] { return testing::error_of(core->mkdir(kPid, "/d/f/x", 0755)); },
       FsErrorKind::NotADirectory, "/d/f/x"},
      {"unlink", [&] { return testing::error_of(core->unlink(kPid, "/d/none")); },
       FsErrorKind::NotFound, "/d/none"},
      {"rmdir", [&] { return testing::error_of(core->rmdir(kPid, "/d")); },
       FsErrorKind::DirectoryNotEmpty, "/d"},
      {"rename source",
       [&] { return testing::error_of(core->rename(kPid, "/none", "/x", FsCore::kRenamePosix)); },
       FsErrorKind::NotFound, "/none"},
      {"rename into its own subtree",
       [&] { return testing::error_of(core->rename(kPid, "/d", "/d/in", FsCore::kRenamePosix)); },
       FsErrorKind::InvalidArgument, "/d/in"},
      {"set_mode", [&] { return testing::error_of(core->set_mode(kPid, "/none", 0600)); },
       FsErrorKind::NotFound, "/none"},
      {"truncate", [&] { return testing::error_of(core->truncate(kPid, "/d/none", 1)); },
       FsErrorKind::NotFound, "/d/none"},
  };
  for (const Case& c : cases) {
    const std::optional<FsError> error = c.run();
    ASSERT_TRUE(error) << c.operation;
    EXPECT_EQ(error->kind(), c.kind) << c.operation << ": " << *error;
    EXPECT_EQ(error->path(), c.path) << c.operation << ": " << *error;
    // The path must also appear in the text a user reads, not only in the error's own field.
    EXPECT_NE(error->message().find(c.path), std::string::npos) << c.operation;
  }
}

}  // namespace
}  // namespace quorvelfs_core::vfs
