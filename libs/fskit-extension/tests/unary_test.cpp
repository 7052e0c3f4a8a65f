// Probe, load and unload of the unary file system over fake resources and
// a real engine behind the scripted C interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extension_fixture.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/bridge.hpp"
#include "quorvelfs_fskit/extension.hpp"
#include "quorvelfs_fskit/volume_offloaded.hpp"

namespace quorvelfs_fskit::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Read = qv_testkit::FakeBlockDevice::Read;

// A std::string copy, so that the table rows can prepend to it, append to it and cut it.
const std::string kMarker(kInMemoryBackstoreMarker);

enum class Kind { plain, offloaded };

// One device and what loading it must lead to. `reads` lists the expected device reads as offset
// and length, and a failed read counts among them.
struct LoadCase {
  std::string name;
  qv_testkit::FakeBlockDevice::Geometry geometry;
  std::string contents;
  bool read_fails = false;
  Kind kind = Kind::offloaded;
  std::vector<Read> reads;
  std::string storage_log;  // the info (or error) line about storage
};

// The fixture already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring a second one.
class LoadTable : public ExtensionFixture, public ::testing::WithParamInterface<LoadCase> {};

// Loads each device and checks the choice from several sides: the volume's type, the reads made,
// the storage call the engine received and the log.
TEST_P(LoadTable, ChoosesTheVolumeAndItsStorageByTheMarkerAtOffsetZero) {
  const LoadCase& c = GetParam();
  auto device = std::make_shared<qv_testkit::FakeBlockDevice>(c.geometry, "disk7");
  device->set_contents(c.contents);
  // The contents stay in place behind the failure, so the row with a failing read holds a valid
  // marker and still has to come out offloaded.
  if (c.read_fails)
    device->fail_reads(fskit::FsError{"test", 5, "the disk fell off"});

  const auto volume = load(device);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dynamic_cast<QuorvelFsVolumeOffloaded*>(volume.get()) != nullptr,
            c.kind == Kind::offloaded);
  EXPECT_EQ(volume->block_device_resource(), device);
  EXPECT_EQ(device->reads(), c.reads);

  // Signed because the recorded call values are compared as 64-bit signed integers; 8 blocks of
  // 4096 bytes give 32768.
  const std::int64_t capacity =
      static_cast<std::int64_t>(c.geometry.block_count * c.geometry.block_size);
  const auto limits = core_.calls_of(Call::set_memory_limit);
  const auto allocators = core_.calls_of(Call::init_device_allocator);
  // The two kinds of storage exclude each other: a plain volume sets a memory limit and no
  // allocator, an offloaded one the reverse.
  if (c.kind == Kind::plain) {
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].values, std::vector<std::int64_t>{capacity});
    EXPECT_TRUE(allocators.empty());
    // Asks the engine itself, as the recorded call only shows that the limit was passed on, not
    // that it took effect.
    EXPECT_EQ(qf_capacity_bytes(volume->core_handle()), static_cast<std::uint64_t>(capacity));
  } else {
    ASSERT_EQ(allocators.size(), 1u);
    EXPECT_EQ(
        allocators[0].values,
        (std::vector<std::int64_t>{capacity, static_cast<std::int64_t>(c.geometry.block_size)}));
    EXPECT_TRUE(limits.empty());
  }
  const auto infos = messages(qv_trace::Level::info);
  // Loading logs other info lines as well, so the storage line is only required to be among them.
  EXPECT_THAT(infos, ::testing::Contains(c.storage_log));
  if (c.read_fails) {
    EXPECT_THAT(messages(qv_trace::Level::error),
                ElementsAre("hasInMemoryMarker: read failed: the disk fell off"));
  }
}

// The marker counts only when it is complete and starts at byte 0; what follows it does not
// matter. The probe is a single read of one block, or of the marker's length where a block is
// smaller, as with 16-byte blocks. A missing, shifted, cut or unreadable marker gives an offloaded
// volume, so a read error never fails the load.
INSTANTIATE_TEST_SUITE_P(
    Devices, LoadTable,
    ::testing::Values(LoadCase{"MarkerAtOffsetZero",
                               {8, 4096},
                               kMarker,
                               false,
                               Kind::plain,
                               {{0, 4096}},
                               "InMemory backstore capacity set to 32768 bytes"},
                      LoadCase{"MarkerFollowedByOtherBytes",
                               {8, 4096},
                               kMarker + "\x01rest of the block",
                               false,
                               Kind::plain,
                               {{0, 4096}},
                               "InMemory backstore capacity set to 32768 bytes"},
                      LoadCase{"MarkerAtOffsetOne",
                               {8, 4096},
                               " " + kMarker,
                               false,
                               Kind::offloaded,
                               {{0, 4096}},
                               "DeviceAllocator initialized: capacity=32768, blockSize=4096"},
                      LoadCase{"BlocksSmallerThanTheMarkerAreReadForItsLength",
                               {64, 16},
                               kMarker,
                               false,
                               Kind::plain,
                               {{0, kMarker.size()}},
                               "InMemory backstore capacity set to 1024 bytes"},
                      LoadCase{"DeviceShorterThanTheMarker",
                               {8, 4096},
                               kMarker.substr(0, 10),
                               false,
                               Kind::offloaded,
                               {{0, 4096}},
                               "DeviceAllocator initialized: capacity=32768, blockSize=4096"},
                      LoadCase{"FailedReadCountsAsNoMarker",
                               {8, 4096},
                               kMarker,
                               true,
                               Kind::offloaded,
                               {{0, 4096}},
                               "Block device detected (disk7) — using kernel-offloaded I/O"}),
    [](const auto& info) { return info.param.name; });

// A resource that is not a block device has nothing to search for a marker, so neither storage
// call may reach the engine. The info lines are matched completely and in order; a new info
// message during loading has to be added here.
TEST_F(ExtensionFixture, ANonBlockResourceLoadsAPlainVolumeWithoutTouchingStorage) {
  const auto volume = load_plain_volume();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dynamic_cast<QuorvelFsVolumeOffloaded*>(volume.get()), nullptr);
  EXPECT_EQ(volume->block_device_resource(), nullptr);
  EXPECT_TRUE(core_.calls_of(Call::set_memory_limit).empty());
  EXPECT_TRUE(core_.calls_of(Call::init_device_allocator).empty());
  EXPECT_THAT(messages(qv_trace::Level::info),
              ElementsAre("QuorvelFS core initialized successfully",
                          "Non-block-device resource — using user-space I/O",
                          "QuorvelFS createRoot: linkCount_valid=1 mode_valid=1 type_valid=1 "
                          "flags_valid=1"));
  // The engine starts from the fixed configuration, byte for byte.
  const auto creations = core_.calls_of(Call::fs_create);
  // The recorded call carries the configuration text in its `path` field.
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].path, kEngineConfiguration);
  EXPECT_EQ(unary_.container_status(), fskit::ContainerStatus::ready);
}

// The reply is recorded directly here, since the test needs the error itself and not just a
// missing volume.
TEST_F(ExtensionFixture, AFailedEngineCreationAnswersTheFileSystemsErrorAndLeavesNothing) {
  core_.fail(Call::fs_create, 22);
  qv_testkit::ReplyRecorder<std::shared_ptr<fskit::Volume>> loaded;
  unary_.load_resource(std::make_shared<qv_testkit::FakeResource>(), {}, loaded.reply());
  ASSERT_TRUE(loaded.answered());
  const auto result = loaded.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (fskit::FsError{"QuorvelFS", -1, "Failed to initialize filesystem core"}));
  EXPECT_THAT(messages(qv_trace::Level::error),
              ElementsAre("Failed to create QuorvelFS core instance"));
  // The status turns ready before the engine exists, whatever follows.
  EXPECT_EQ(unary_.container_status(), fskit::ContainerStatus::ready);
  // No engine came into being, so there is no handle to destroy.
  EXPECT_TRUE(core_.calls_of(Call::fs_destroy).empty());
}

// A refused limit does not fail the load. The volume stays plain, and the engine keeps its default
// ceiling of 67108864 bytes (64 MiB) although the device has only 32768, which is the mismatch the
// error line reports.
TEST_F(ExtensionFixture, AFailedMemoryLimitKeepsTheVolumeAndSaysTheCeilingWillNotMatch) {
  core_.fail(Call::set_memory_limit, 22);
  auto device =
      std::make_shared<qv_testkit::FakeBlockDevice>(qv_testkit::FakeBlockDevice::Geometry{8, 4096});
  device->set_contents(kMarker);
  const auto volume = load(device);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dynamic_cast<QuorvelFsVolumeOffloaded*>(volume.get()), nullptr);
  EXPECT_THAT(messages(qv_trace::Level::error),
              ElementsAre("Failed to set InMemory capacity to 32768 bytes (rc=22); the core's "
                          "default ceiling applies and will not match this volume's advertised "
                          "size"));
  EXPECT_EQ(qf_capacity_bytes(volume->core_handle()), 67108864u);
}

// The device has no marker, so the offloaded volume is chosen. When its allocator fails, the load
// still succeeds with that same type of volume and the failure shows only in the log.
TEST_F(ExtensionFixture, AFailedDeviceAllocatorKeepsTheOffloadedVolume) {
  core_.fail(Call::init_device_allocator, 22);
  const auto volume = load(std::make_shared<qv_testkit::FakeBlockDevice>(
      qv_testkit::FakeBlockDevice::Geometry{8, 4096}));
  ASSERT_NE(volume, nullptr);
  EXPECT_NE(dynamic_cast<QuorvelFsVolumeOffloaded*>(volume.get()), nullptr);
  EXPECT_THAT(messages(qv_trace::Level::error),
              ElementsAre("Failed to initialize DeviceAllocator (rc=22), falling back to "
                          "user-space I/O"));
}

TEST_F(ExtensionFixture, ProbingNeverReadsAndGivesANewContainerEachTime) {
  auto device =
      std::make_shared<qv_testkit::FakeBlockDevice>(qv_testkit::FakeBlockDevice::Geometry{8, 4096});
  // Probing must succeed even on a device whose reads fail. Failed reads are recorded too, so the
  // empty list at the end proves that none was tried.
  device->fail_reads(fskit::error_for_posix(EIO));
  const auto first = answer_of<fskit::ProbeResult>(
      [&](auto reply) { unary_.probe_resource(device, std::move(reply)); });
  const auto second = answer_of<fskit::ProbeResult>(
      [&](auto reply) { unary_.probe_resource(device, std::move(reply)); });
  // Both replies must hold a result before they are dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->usability, fskit::ProbeUsability::usable);
  EXPECT_EQ(first->name, "QuorvelFS");
  // The same device gets a different identifier at each probe, so the identifier cannot serve to
  // recognise a device again.
  EXPECT_NE(first->container_id, second->container_id);
  EXPECT_TRUE(device->reads().empty());
}

// The engine's life is tied to the volume, not to the resource: unloading leaves it running, and
// releasing the last reference to the volume destroys it.
TEST_F(ExtensionFixture, UnloadKeepsTheEngineUntilItsVolumeIsReleased) {
  const auto resource = std::make_shared<qv_testkit::FakeResource>();
  auto first = load(resource);
  ASSERT_NE(first, nullptr);
  // Kept as a number, because the handle is still needed after the volume is gone.
  const std::uint64_t first_handle = first->core_handle();
  EXPECT_TRUE(
      answer_of<void>([&](auto reply) { unary_.unload_resource(resource, {}, std::move(reply)); }));
  EXPECT_THAT(messages(qv_trace::Level::info), ::testing::Contains("Container marked as unloaded"));

  // Loading the same resource again creates a second engine beside the first, which still answers
  // its statistics with 0.
  const auto second = load(resource);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->core_handle(), first_handle);
  std::array<std::uint8_t, QF_STATS_SIZE> record{};
  EXPECT_EQ(qf_stats(first_handle, record.data(), record.size()), 0);

  // Drops the last reference. Exactly one engine may go, the first; its handle then answers 22
  // while the second engine keeps working.
  first.reset();
  const auto destroyed = core_.calls_of(Call::fs_destroy);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].handle, first_handle);
  EXPECT_EQ(qf_stats(first_handle, record.data(), record.size()), 22);
  EXPECT_EQ(qf_stats(second->core_handle(), record.data(), record.size()), 0);
}

TEST(QuorvelFSKitExtension, OffersOneFileSystemForItsWholeLife) {
  QuorvelFSKitExtension extension;
  // Compares addresses: repeated calls must hand out the same object, not a new file system each
  // time.
  EXPECT_EQ(&extension.file_system(), &extension.file_system());
  EXPECT_NE(dynamic_cast<QuorvelFsUnary*>(&extension.file_system()), nullptr);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
