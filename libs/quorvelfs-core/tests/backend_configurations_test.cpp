// The engine over each content backend, and switching to a bump allocator
// after the engine exists.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fs_test_support.hpp"
#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/bump_allocator/backing_file.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::read_write;

using testing::kDefault;
using testing::kPid;

namespace fs = std::filesystem;
using Pieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Throws because gtest's ASSERT macros cannot be used in a function that returns a value; the
// exception fails the test.
std::unique_ptr<FsCore> engine(FsConfig config) {
  auto core = FsCore::create(std::move(config));
  if (!core)
    throw std::runtime_error(core.error().message());
  return std::move(*core);
}

// Reads at most 64 bytes, so a longer file comes back cut short; the contents used in these tests
// fit.
std::string read_file(FsCore& core, std::string_view path) {
  const HandleId handle = core.open(kPid, path, read_write()).value();
  std::string bytes(64, '\0');
  // The string shrinks to the count that read returned, which drops the unused zero bytes before
  // the comparison.
  bytes.resize(core.read(kPid, handle, 0, bytes).value());
  EXPECT_TRUE(core.close(kPid, handle));
  return bytes;
}

// A failed ASSERT leaves only this helper, and the calling test goes on.
void write_file(FsCore& core, std::string_view path, std::string_view bytes) {
  const HandleId handle = core.create(kPid, path, read_write()).value();
  ASSERT_EQ(core.write(kPid, handle, 0, bytes), bytes.size());
  ASSERT_TRUE(core.close(kPid, handle));
}

// Searches subdirectories as well, and throws if dir does not exist.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  return files;
}

class BackendConfigurations : public ::testing::Test {
 protected:
  // gtest builds the fixture anew for each test, so no test sees another's files.
  qv_testkit::TempDir scratch_{"qv-backend-config"};
};

TEST_F(BackendConfigurations, FilesLiveInTheHostDirectoryBackend) {
  FsConfig config;
  config.backstore = backstore_config::HostFs{scratch_.path() / "store", false};
  const auto core = engine(config);
  // The cast gives null for a backend of another type, so this proves which store is in use before
  // its files are examined.
  ASSERT_NE(storage::backend_as<storage::HostFsBackend>(core->storage()), nullptr);
  write_file(*core, "/a", "host bytes");
  EXPECT_EQ(read_file(*core, "/a"), "host bytes");
  // Blobs no file refers to stay until the persistence layer reclaims them.
  const auto blobs = files_in(scratch_.path() / "store" / "blobs");
  // Reads the blobs straight from the host, past the engine, to show that the bytes really are
  // there.
  EXPECT_TRUE(std::ranges::any_of(blobs, [](const fs::path& blob) {
    std::ifstream in(blob);
    return std::string(std::istreambuf_iterator<char>(in), {}) == "host bytes";
  }));
}

TEST_F(BackendConfigurations, FilesLiveInTheBumpAllocatorsBackingFile) {
  const fs::path backing = scratch_.path() / "device.raw";
  std::ofstream(backing).close();
  // The allocator works within an existing file, so the file gets its size first: 1 MiB, or 256
  // blocks of 4096 bytes.
  fs::resize_file(backing, 1 << 20);
  FsConfig config;
  config.backstore = backstore_config::BumpAllocator{backing, 4096};
  const auto core = engine(config);
  write_file(*core, "/a", "bump bytes");
  EXPECT_EQ(read_file(*core, "/a"), "bump bytes");
  // The last argument selects a map for writing; false asks where existing bytes are. Each piece
  // is an offset in the backing file and a length, here one run of the 4 bytes asked for.
  const Pieces map = core->blockmap_file(kDefault, "/a", 0, 4, false).value();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.front().second, 4u);

  // A write map after a snapshot lands in a copy: the snapshot keeps its run.
  ASSERT_TRUE(core->snapshot_create(std::string("before")));
  const Pieces rewritten = core->blockmap_file(kDefault, "/a", 0, 4, true).value();
  ASSERT_EQ(rewritten.size(), 1u);
  EXPECT_NE(rewritten.front().first, map.front().first);
  std::ifstream in(backing, std::ios::binary);
  // The old run's offset is used directly as a position in the file. The first 10 bytes there must
  // still be the original text, although the branch now maps elsewhere.
  in.seekg(static_cast<std::streamoff>(map.front().first));
  std::string head(10, '\0');
  in.read(head.data(), 10);
  EXPECT_EQ(head, "bump bytes");

  // The same file was accepted with 4096, so the refusal comes from the block size. engine took
  // its own copy of config, which leaves this one free to change.
  config.backstore = backstore_config::BumpAllocator{backing, 3000};
  EXPECT_EQ(FsCore::create(config).error(), FsErrorKind::InvalidArgument);
}

TEST_F(BackendConfigurations, TheKernelsBlockMapsReachTheDeviceBackend) {
  auto device = device_allocator::DeviceAllocatorBackend::create(1 << 20, 4096).value();
  const auto core = testing::make_core({}, nullptr, device);
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  EXPECT_EQ(core->write(kPid, handle, 0, "lost").error(), FsErrorKind::Unsupported)
      << "bytes it cannot keep are refused, not dropped";
  // A write map hands out a whole block, though only 100 bytes were asked for.
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 100, true), (Pieces{{0, 4096}}));
  // Mapping for write does not make the bytes readable. Until complete_io reports the write, a
  // read map is empty.
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 100, false), Pieces{});
  // Completion is what sets the file's size to 100 and makes those 100 bytes, not the whole block,
  // appear in the read map.
  ASSERT_TRUE(core->complete_io(kDefault, "/f", 0, 100, true));
  EXPECT_EQ(core->getattr(kPid, "/f")->size, 100u);
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 100, false), (Pieces{{0, 100}}));

  // After a snapshot the branch's file is a clone: a partial write shows
  // beside the bytes it still shares.
  ASSERT_TRUE(core->snapshot_create(std::nullopt));
  // The snapshot still holds the block at 0, so the write gets the next one, at 4096.
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 10, true), (Pieces{{4096, 4096}}));
  ASSERT_TRUE(core->complete_io(kDefault, "/f", 0, 10, true));
  // The 10 new bytes come from the second block and the other 90 from offset 10 of the first,
  // which together make up the 100 asked for.
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 100, false), (Pieces{{4096, 10}, {10, 90}}));
  ASSERT_TRUE(core->close(kPid, handle));
}

// ---- Switching ------------------------------------------------------------------------

class BackendSwitch : public BackendConfigurations {
 protected:
  // Destroyed before scratch_, which belongs to the base class, so the engine is gone before the
  // directory that holds its backing file.
  std::unique_ptr<FsCore> core = testing::make_core();

  // The switch failed and kept what the engine had.
  void expect_unswitched(const FsResult<void>& result, FsErrorKind kind) {
    // Must be an ASSERT: a result that succeeded has no error to look at in the next line.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), kind) << result.error().message();
    EXPECT_NE(storage::backend_as<storage::InMemoryBackend>(core->storage()), nullptr);
    EXPECT_TRUE(std::holds_alternative<backstore_config::InMemory>(core->config().backstore));
  }
  // Call it only after a successful switch to the bump allocator; with another backstore std::get
  // throws.
  [[nodiscard]] fs::path switched_path() const {
    return std::get<backstore_config::BumpAllocator>(core->config().backstore).device_path;
  }
};

TEST_F(BackendSwitch, TheBackingFileGoesWhereTheVariableSaysElseIntoTheTemporaryDirectory) {
  // Points the temporary directory into scratch_, so the files made for the first two cases are
  // cleaned up with it.
  const qv_testkit::ScopedEnv tmpdir("TMPDIR", (scratch_.path() / "tmp").string());
  fs::create_directory(scratch_.path() / "tmp");
  // An unset variable and an empty one must behave alike. The directory in the third case does not
  // exist beforehand, so the switch has to create all three levels.
  const struct {
    const char* value;
    fs::path expected_dir;
  } cases[] = {
      {nullptr, scratch_.path() / "tmp"},
      {"", scratch_.path() / "tmp"},
      {"made/on/demand", scratch_.path() / "made/on/demand"},
  };
  // A relative directory is taken from the working directory.
  struct WorkingDirectory {
    // Recorded before the directory changes below. The destructor restores it even when an ASSERT
    // ends the test early, and does so before scratch_ is destroyed, so the process is not left
    // inside a deleted directory.
    fs::path before = fs::current_path();
    ~WorkingDirectory() { fs::current_path(before); }
  } const restore;
  fs::current_path(scratch_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Each case needs a new engine, because the one before has already switched and holds a file.
    core = testing::make_core();
    const qv_testkit::ScopedEnv variable("QUORVELFS_BUMP_BACKING_DIR", c.value);
    ASSERT_TRUE(core->create_backstore_bump_allocator(1 << 16, 4096));
    const fs::path path = switched_path();
    // The stored path must be absolute even for the relative value, or a later change of working
    // directory would make it lead elsewhere.
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), c.expected_dir);
    EXPECT_TRUE(path.filename().string().starts_with("quorvelfs-bump-"));
    // The file has its full capacity from the start: 65536 bytes, or 16 blocks.
    EXPECT_EQ(fs::file_size(path), 1u << 16);
    write_file(*core, "/x", "over bump");
    EXPECT_EQ(read_file(*core, "/x"), "over bump");
  }
}

TEST_F(BackendSwitch, BackingFilesHaveDistinctNamesAndOnlyTheirOwnerMayReadThem) {
  const fs::path dir = scratch_.path() / "backing";
  ASSERT_TRUE(core->create_backstore_bump_allocator_in_dir(1 << 16, 4096, dir));
  const fs::path first = switched_path();
  // A second engine uses the same directory while the first file is still there, so a fixed name
  // would collide.
  core = testing::make_core();
  ASSERT_TRUE(core->create_backstore_bump_allocator_in_dir(1 << 16, 4096, dir));
  EXPECT_NE(switched_path(), first);
  for (const fs::path& path : {first, switched_path()}) {
    const std::string name = path.filename().string();
    // Only the length is compared with the pattern, since the six characters in the middle vary:
    // 15 for the prefix, 6, and 4 for the ending make 25.
    EXPECT_EQ(name.size(), std::string_view("quorvelfs-bump-XXXXXX.raw").size()) << name;
    EXPECT_TRUE(name.starts_with("quorvelfs-bump-") && name.ends_with(".raw")) << name;
    // The struct keyword is needed because the function stat has the same name.
    struct ::stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask leaves only the permission bits, without the file type.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(BackendSwitch, AFileHoldingContentRefusesTheSwitch) {
  write_file(*core, "/kept", "bytes");
  const fs::path dir = scratch_.path() / "backing";
  expect_unswitched(core->create_backstore_bump_allocator_in_dir(1 << 16, 4096, dir),
                    FsErrorKind::Busy);
  EXPECT_FALSE(fs::exists(dir)) << "refused before anything was made";
  EXPECT_EQ(read_file(*core, "/kept"), "bytes");

  // Content a snapshot alone still holds counts too.
  ASSERT_TRUE(core->snapshot_create(std::nullopt));
  // The branch no longer has the file, so its bytes are held by the snapshot alone and the next
  // refusal can only come from there.
  ASSERT_TRUE(core->unlink(kPid, "/kept"));
  expect_unswitched(core->create_backstore_bump_allocator_in_dir(1 << 16, 4096, dir),
                    FsErrorKind::Busy);
}

TEST_F(BackendSwitch, AFailedSwitchKeepsTheBackendItHad) {
  const fs::path dir = scratch_.path() / "backing";
  // One fault at a time: a block size of 0, one of 3000, and a capacity of 0.
  const struct {
    std::uint64_t capacity;
    std::uint64_t block_size;
  } bad_sizes[] = {{1 << 16, 0}, {1 << 16, 3000}, {0, 4096}};
  for (const auto& bad : bad_sizes) {
    expect_unswitched(
        core->create_backstore_bump_allocator_in_dir(bad.capacity, bad.block_size, dir),
        FsErrorKind::InvalidArgument);
    EXPECT_FALSE(fs::exists(dir)) << "no file before the sizes are checked";
  }
  // The same missing path is tried twice. With a valid block size the file is the problem and the
  // error is Io; with 0 it is InvalidArgument, so the size is judged before the file.
  expect_unswitched(core->set_backstore_bump_allocator(scratch_.path() / "missing", 4096),
                    FsErrorKind::Io);
  expect_unswitched(core->set_backstore_bump_allocator(scratch_.path() / "missing", 0),
                    FsErrorKind::InvalidArgument);
  std::ofstream(scratch_.path() / "file") << "x";
  // A regular file stands where the directory should be, so no backing file can be made in it.
  expect_unswitched(
      core->create_backstore_bump_allocator_in_dir(1 << 16, 4096, scratch_.path() / "file"),
      FsErrorKind::Io);
  // 2^63 is a multiple of 4096 and passes the size check, but is one more than a signed 64-bit
  // file size can hold. The switch therefore fails only after the file was created, which the
  // count below confirms.
  expect_unswitched(core->create_backstore_bump_allocator_in_dir(std::uint64_t{1} << 63, 4096,
                                                                 scratch_.path() / "huge"),
                    FsErrorKind::Io);
  EXPECT_EQ(files_in(scratch_.path() / "huge").size(), 1u) << "the made file stays";
}

// Unlike the variants that create a file, this one takes a file the caller has already made and
// sized, and records its path as given.
TEST_F(BackendSwitch, AnExistingFileCanBecomeTheBackingFile) {
  const fs::path device = scratch_.path() / "device.raw";
  std::ofstream(device).close();
  fs::resize_file(device, 1 << 16);
  ASSERT_TRUE(core->set_backstore_bump_allocator(device, 4096));
  EXPECT_EQ(switched_path(), device);
  write_file(*core, "/x", "on the device");
  EXPECT_EQ(read_file(*core, "/x"), "on the device");
}

TEST_F(BackendSwitch, TheDeviceStoreTakesOverOnlyFromAnEngineWithoutContent) {
  // All three pairs are tried on one engine, so a refused switch must also leave it fit for the
  // next attempt.
  for (const auto& [capacity, block_size] :
       {std::pair<std::uint64_t, std::uint64_t>{0, 4096}, {1 << 20, 0}, {1 << 20, 3000}}) {
    expect_unswitched(core->set_device_allocator(capacity, block_size),
                      FsErrorKind::InvalidArgument);
  }
  write_file(*core, "/kept", "bytes");
  expect_unswitched(core->set_device_allocator(1 << 20, 4096), FsErrorKind::Busy);
  EXPECT_EQ(read_file(*core, "/kept"), "bytes");

  // The old engine still holds /kept and would go on refusing, so the successful switch starts
  // from an empty one.
  core = testing::make_core();
  ASSERT_TRUE(core->set_device_allocator(1 << 20, 4096));
  ASSERT_NE(storage::backend_as<device_allocator::DeviceAllocatorBackend>(core->storage()),
            nullptr);
  const HandleId handle = core->create(kPid, "/f", read_write()).value();
  // Getting a whole block for 100 bytes shows that the new store answers the engine's block maps,
  // not just that it is installed.
  EXPECT_EQ(core->blockmap_file(kDefault, "/f", 0, 100, true), (Pieces{{0, 4096}}));
  ASSERT_TRUE(core->close(kPid, handle));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
