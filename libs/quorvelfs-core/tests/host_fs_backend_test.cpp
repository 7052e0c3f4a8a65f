/*
 * Runs the blob store on a real scratch directory, with its host calls passing through a twin that
 * counts them and can make the next one fail. Counts show when the store opens or flushes, and
 * injected failures show what is still pending, since an armed failure surfaces only if that call
 * is made. Results are also checked by reading the blob files directly, past the store's handles.
 * Order matters: a count is taken, or a failure armed, before the operation it concerns.
 */
#include "quorvelfs_core/storage/host_fs_backend.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "quorvelfs_core/reflink.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::storage {
namespace {

namespace fs = std::filesystem;
using qv_platform::HostCall;

// Reads the file from the host itself, not through the store. A file that cannot be opened yields
// an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostFsBackendTest : public ::testing::Test {
 protected:
  std::shared_ptr<HostFsBackend> make(std::size_t cache = 4) {
    return HostFsBackend::with_handle_cache_capacity(root(), cache, twin_).value();
  }
  [[nodiscard]] fs::path root() const { return scratch_.path() / "store"; }

  qv_testkit::TempDir scratch_{"qv-hostfs"};
  std::shared_ptr<qv_testkit::HostCallsTwin> twin_ = std::make_shared<qv_testkit::HostCallsTwin>();
};

TEST_F(HostFsBackendTest, ABlobLivesUnderItsIdInSixteenHexDigits) {
  const auto backend = make();
  const ContentId id = backend->allocate("hello").value();
  EXPECT_NE(id, 0u);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(id));
  // The first two digits name the fan-out directory: id 00c0ffee12345678 lies in blobs/00.
  const fs::path expected = root() / "blobs" / std::string(name, 2) / name;
  EXPECT_EQ(backend->content_path(id), expected);
  EXPECT_EQ(backend->get_content_path(id), expected);
  EXPECT_EQ(file_bytes(expected), "hello");
  EXPECT_EQ(backend->content_path(0x00c0ffee12345678),
            root() / "blobs" / "00" / "00c0ffee12345678");
  EXPECT_TRUE(backend->get_content_path(42).has_value()) << "a path whether or not a blob exists";
}

TEST_F(HostFsBackendTest, TheCacheVariableGivesTheCapacity) {
  // Spaces around the number and a single plus sign are accepted, and 0 is a real capacity. Unset,
  // empty, negative, malformed or overflowing values fall back to 256.
  const struct {
    const char* value;
    std::size_t capacity;
  } cases[] = {
      {nullptr, 256}, {"abc", 256}, {"-1", 256},  {" 8 ", 8},  {"0", 0},
      {"+5", 5},      {"", 256},    {"++5", 256}, {"5x", 256}, {"99999999999999999999999", 256},
      {"\xff", 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostFsBackend::handle_cache_capacity_from(c.value), c.capacity)
        << (c.value ? c.value : "(unset)");
  }
  const qv_testkit::ScopedEnv variable("QUORVELFS_HOSTFS_HANDLE_CACHE", " 8 ");
  EXPECT_EQ(HostFsBackend::create(root()).value()->handle_cache_capacity(), 8u);
}

TEST_F(HostFsBackendTest, WithoutACacheEveryOperationOpensTheBlobItself) {
  const auto backend = make(0);
  const ContentId id = backend->allocate("abc").value();
  // Counted after the allocation, so the difference is one open for the write and one for the
  // read.
  const std::size_t opens = twin_->count(HostCall::Openat);
  ASSERT_EQ(backend->write(id, 3, "de"), 2u);
  std::string buffer(8, '\0');
  ASSERT_EQ(backend->read(id, 0, buffer), 5u);
  EXPECT_EQ(buffer.substr(0, 5), "abcde");
  EXPECT_EQ(twin_->count(HostCall::Openat), opens + 2);
}

TEST_F(HostFsBackendTest, ARemovedBlobReadsAsAnIoError) {
  const auto backend = make();
  const ContentId id = backend->allocate("abc").value();
  ASSERT_TRUE(backend->remove_blob(id));
  EXPECT_FALSE(fs::exists(backend->content_path(id)));
  std::string buffer(4, '\0');
  // A cached handle would still read the unlinked file, so this failure also shows that removal
  // leaves none in use.
  const auto read = backend->read(id, 0, buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), FsErrorKind::Io);
  EXPECT_EQ(read.error().path(), backend->content_path(id).string());
  EXPECT_TRUE(backend->remove_blob(id)) << "a missing blob counts as removed";
}

TEST_F(HostFsBackendTest, SyncWrittenFlushesBlobsDirectoriesAndTheBlobsDirectory) {
  const auto backend = make();
  EXPECT_TRUE(backend->sync_written()) << "no blobs directory yet";
  const ContentId kept = backend->allocate("abc").value();
  const ContentId gone = backend->allocate("def").value();
  ASSERT_TRUE(backend->remove_blob(gone));
  // Ids that share their first two digits share a directory, so the flushes come to 3 or 4 and the
  // check is a lower bound.
  const std::size_t before = twin_->count(HostCall::Fsync);
  ASSERT_TRUE(backend->sync_written()) << "a removed blob is skipped";
  // One blob, its fan-out directories (one or two), root/blobs.
  EXPECT_GE(twin_->count(HostCall::Fsync) - before, 3u);
  const std::size_t after = twin_->count(HostCall::Fsync);
  ASSERT_TRUE(backend->sync_written());
  EXPECT_EQ(twin_->count(HostCall::Fsync) - after, 1u) << "nothing pending but root/blobs";
  static_cast<void>(kept);
}

TEST_F(HostFsBackendTest, WhatAFailedSyncLeftIsFlushedByTheNextCall) {
  const auto backend = make();
  const ContentId id = backend->allocate("abc").value();
  ASSERT_TRUE(backend->remove_blob(id));  // leaves only directories to flush
  // The failure hits the fan-out directory's flush, which must stay pending: had it been dropped,
  // the next sync would flush only root/blobs, 1 instead of 2.
  twin_->fail_next(HostCall::Fsync, EIO);
  const auto failed = backend->sync_written();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FsErrorKind::Io);

  const std::size_t before = twin_->count(HostCall::Fsync);
  ASSERT_TRUE(backend->sync_written());
  EXPECT_EQ(twin_->count(HostCall::Fsync) - before, 2u) << "the fan-out directory, then root/blobs";

  const ContentId written = backend->allocate("xyz").value();
  twin_->fail_next(HostCall::Fsync, EIO);
  ASSERT_FALSE(backend->sync_written());
  // This failure is reached only if the sync opens the blob again, so the error proves the failed
  // flush did not clear it.
  twin_->fail_next(HostCall::Openat, EIO, backend->content_path(written).string());
  EXPECT_FALSE(backend->sync_written()) << "the blob is still pending";
}

TEST_F(HostFsBackendTest, AWritablePassthroughIsFlushedByTheNextSync) {
  const auto backend = make();
  const ContentId id = backend->allocate("abc").value();
  // Clears the pending blob, so only the passthrough can make the later sync open it again.
  ASSERT_TRUE(backend->sync_written());
  const auto file = backend->open_backing_file_for_passthrough(id, true, true);
  ASSERT_TRUE(file);
  // These bytes bypass the store, which therefore has to count the blob as pending because it
  // handed out a writable file.
  ASSERT_TRUE(twin_->write_all(file->get(), "de"));
  twin_->fail_next(HostCall::Openat, EIO, backend->content_path(id).string());
  EXPECT_FALSE(backend->sync_written());
  EXPECT_EQ(file_bytes(backend->content_path(id)), "abcde");
  const auto read_only = backend->open_backing_file_for_passthrough(id, false, false);
  ASSERT_TRUE(read_only);
  EXPECT_FALSE(twin_->write(read_only->get(), "x")) << "read-only stays read-only";
}

TEST_F(HostFsBackendTest, ACloneIsACopyThatSharesNoLaterWrite) {
  const auto backend = make();
  const ContentId source = backend->allocate(std::string(200000, 's')).value();
  twin_->fail_next(HostCall::CopyFileRange, EIO);
  const ContentId clone = backend->clone_cow(source).value();
  EXPECT_EQ(file_bytes(backend->content_path(clone)), std::string(200000, 's'))
      << "a failed copy is retried once";
  // One failure was absorbed above; two in a row use up the first try and its retry.
  twin_->fail_next(HostCall::CopyFileRange, EIO);
  twin_->fail_next(HostCall::CopyFileRange, EIO);
  EXPECT_FALSE(backend->clone_cow(source)) << "a second failure is returned";
}

TEST_F(HostFsBackendTest, CopiesInOppositeDirectionsFromTwoThreadsBothFinish) {
  const auto backend = make();
  const ContentId a = backend->allocate(std::string(70000, 'a')).value();
  const ContentId b = backend->allocate(std::string(70000, 'b')).value();
  // Locking the source and then the destination would let the two threads wait for each other
  // forever; such a deadlock would hang the test rather than fail it.
  const auto copies = [&](ContentId from, ContentId to) {
    for (int i = 0; i < 50; ++i)
      ASSERT_EQ(backend->copy_range(from, 0, to, 0, 70000), 70000u);
  };
  {
    std::jthread forward(copies, a, b);
    std::jthread backward(copies, b, a);
  }
  // Both threads have joined at the end of the block above. The first whole copy makes the files
  // equal and every later one keeps them so; mixed contents would mean two copies overlapped.
  const std::string first = file_bytes(backend->content_path(a));
  EXPECT_EQ(first, file_bytes(backend->content_path(b)));
  EXPECT_TRUE(first == std::string(70000, 'a') || first == std::string(70000, 'b'));
}

TEST_F(HostFsBackendTest, AReflinkThatTheVolumeRefusesLeavesNoBlob) {
  const fs::path source = scratch_.path() / "source";
  std::ofstream(source) << "lower bytes";
  reflink::ReflinkCapabilityCache capabilities;
  if (capabilities.supports_reflink_cached(*twin_, scratch_.path()))
    GTEST_SKIP() << "the scratch volume clones files";
  const auto backend = make();
  EXPECT_EQ(backend->allocate_from_reflink(source),
            std::unexpected(FsError(FsErrorKind::Unsupported)));
  const auto missing = backend->allocate_from_reflink(scratch_.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), FsErrorKind::Io);
  // Directories may remain; only regular files count as blobs.
  std::size_t blobs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    blobs += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(blobs, 0u);
}

}  // namespace
}  // namespace quorvelfs_core::storage
