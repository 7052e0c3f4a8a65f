// The offloaded volume: item paths split into branch and path, block maps
// packed end to end from the requested offset, and completions, whose
// failure fails a write.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension_fixture.hpp"
#include "quorvelfs_fskit/volume_offloaded.hpp"

namespace quorvelfs_fskit::testing {
namespace {

using ::testing::ElementsAre;

// Splitting needs a whole first component `branches` with a name after it, so "/branches" alone
// and "/branchesque/a" keep their full path under "default". A branch with nothing behind it, or
// only a slash, yields the path "/", and a missing leading slash is accepted. The byte 0xff is not
// valid UTF-8 and comes out as the replacement character, ef bf bd.
TEST(BranchPath, SplitsBranchDirectoriesFromEveryOtherPath) {
  const struct {
    std::string_view path;
    BranchPath expected;
  } cases[] = {
      {"/branches/0123456789abcdef/src/main.c", {"0123456789abcdef", "/src/main.c"}},
      {"/branches/0123456789abcdef", {"0123456789abcdef", "/"}},
      {"/branches/0123456789abcdef/", {"0123456789abcdef", "/"}},
      {"/branches", {"default", "/branches"}},
      {"/branchesque/a", {"default", "/branchesque/a"}},
      {"/docs/a.txt", {"default", "/docs/a.txt"}},
      {"branches/x/y", {"x", "/y"}},
      {"/docs/\xff.txt", {"default", "/docs/\xef\xbf\xbd.txt"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_branch_path(c.path), c.expected) << c.path;
}

// Takes `capacity` extents, then answers that no more fit.
class RecordingExtentPacker final : public fskit::ExtentPacker {
 public:
  // The default exceeds the number of extents any test here scripts, so a packer refuses only
  // where a test passes a smaller capacity.
  explicit RecordingExtentPacker(std::size_t capacity = 1000) : capacity_(capacity) {}
  // The check comes before the push, so a refused extent is never recorded: with capacity 1 the
  // first extent stays and the second gets false.
  bool pack_extent(const fskit::Extent& extent) override {
    if (packed.size() == capacity_)
      return false;
    packed.push_back(extent);
    return true;
  }
  std::vector<fskit::Extent> packed;

 private:
  std::size_t capacity_;
};

class OffloadedVolume : public ExtensionFixture {
 protected:
  void SetUp() override {
    auto loaded = load(std::make_shared<qv_testkit::FakeBlockDevice>(
        qv_testkit::FakeBlockDevice::Geometry{64, 4096}));
    // The cast gives null for any other kind of volume, and the fatal assertion then keeps the
    // test body from running on a null pointer.
    volume_ = std::dynamic_pointer_cast<QuorvelFsVolumeOffloaded>(loaded);
    ASSERT_NE(volume_, nullptr);
    item_ = std::make_shared<QuorvelFsItem>(fskit::FileName("main.c"), 77, clock_);
    // The path lies inside a branch directory, so the recorded engine calls show whether the
    // volume split it before passing it on.
    item_->set_path(ItemPath::from_bytes("/branches/0123456789abcdef/src/main.c"));
  }

  // A null `item` stands for `item_`; a test passes its own only to try an item of a foreign type.
  fskit::FsResult<void> blockmap(std::uint64_t offset, std::uint64_t length,
                                 fskit::OffloadedIoFlags flags, fskit::ExtentPacker& packer,
                                 const std::shared_ptr<fskit::Item>& item = nullptr) {
    return answer_of<void>([&](auto reply) {
      volume_->blockmap_file(item ? item : item_, offset, length, flags, 1, packer,
                             std::move(reply));
    });
  }
  // The default status is an empty expected, which means the transfer succeeded.
  fskit::FsResult<void> complete(fskit::OffloadedIoFlags flags,
                                 const fskit::FsResult<void>& status = {}) {
    return answer_of<void>([&](auto reply) {
      volume_->complete_io(item_, 4096, 100, status, flags, 2, std::move(reply));
    });
  }

  std::shared_ptr<QuorvelFsVolumeOffloaded> volume_;
  std::shared_ptr<QuorvelFsItem> item_;
};

TEST_F(OffloadedVolume, PacksTheEnginesExtentsEndToEndFromTheRequestedOffset) {
  // Each pair is a device offset and a length. The packed file offsets are running sums of the
  // lengths: 1000, then 1000 + 4096 = 5096, then 5096 + 8192 = 13288. The last 100 bytes end at
  // 13388, which is 1000 + 12388, the end of the request.
  core_.script_extents({{8192, 4096}, {40960, 8192}, {4096, 100}});
  RecordingExtentPacker packer;
  ASSERT_TRUE(blockmap(1000, 12388, fskit::OffloadedIoFlags::writing(), packer).has_value());
  using fskit::Extent;
  using fskit::ExtentType;
  EXPECT_THAT(packer.packed, ElementsAre(Extent{ExtentType::data, 1000, 8192, 4096},
                                         Extent{ExtentType::data, 5096, 40960, 8192},
                                         Extent{ExtentType::data, 13288, 4096, 100}));
  const auto calls = core_.calls_of(Call::blockmap_file);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].branch, "0123456789abcdef");
  EXPECT_EQ(calls[0].path, "/src/main.c");
  // The values are the requested offset and length, 1 for a write, and 16 as the most extents
  // asked for at once.
  EXPECT_THAT(calls[0].values, ElementsAre(1000, 12388, 1, 16));
}

TEST_F(OffloadedVolume, AsksForAtMostSixteenAndStopsWhenThePackerIsFull) {
  std::vector<BlockExtent> many;
  for (std::uint64_t i = 0; i < 20; ++i)
    many.push_back({i * 8192, 4096});
  core_.script_extents(many);
  RecordingExtentPacker roomy;
  // The request spans twenty extents but succeeds with sixteen packed, so a map may cover only the
  // first part of the requested range.
  ASSERT_TRUE(blockmap(0, 20 * 4096, fskit::OffloadedIoFlags::reading(), roomy).has_value());
  EXPECT_EQ(roomy.packed.size(), 16u);
  EXPECT_EQ(core_.calls_of(Call::blockmap_file)[0].values[2], 0);  // a read

  // A full packer ends the packing without turning the answer into an error, and the extent it
  // already took stays.
  RecordingExtentPacker tight(1);
  ASSERT_TRUE(blockmap(0, 20 * 4096, fskit::OffloadedIoFlags::reading(), tight).has_value());
  EXPECT_THAT(tight.packed, ElementsAre(fskit::Extent{fskit::ExtentType::data, 0, 0, 4096}));
}

TEST_F(OffloadedVolume, BlockMapRefusals) {
  // All the refusals share this packer, so the emptiness check at the end covers each of them.
  RecordingExtentPacker packer;
  // An engine that succeeds but returns no extents is answered as unsupported, not as an empty
  // map.
  core_.script_extents({});
  EXPECT_EQ(blockmap(0, 10, fskit::OffloadedIoFlags::reading(), packer).error().code, ENOTSUP);

  core_.fail(Call::blockmap_file, 28, 1);
  EXPECT_EQ(blockmap(0, 10, fskit::OffloadedIoFlags::writing(), packer).error().code, ENOSPC);
  core_.fail(Call::blockmap_file, 5, 1);  // not in the table
  EXPECT_EQ(blockmap(0, 10, fskit::OffloadedIoFlags::writing(), packer).error().code, EIO);

  // A plain item is not a QuorvelFsItem and so carries no path the volume could map; it is refused
  // with EINVAL.
  const auto foreign = std::make_shared<fskit::Item>();
  EXPECT_EQ(blockmap(0, 10, fskit::OffloadedIoFlags::reading(), packer, foreign).error().code,
            EINVAL);

  // Built directly instead of through load(), because its resource is not a block device; the
  // block map must then be refused whatever the item.
  QuorvelFsVolumeOffloaded without_device(std::make_shared<qv_testkit::FakeResource>(), 0,
                                          services());
  qv_testkit::ReplyRecorder<void> answer;
  without_device.blockmap_file(item_, 0, 10, fskit::OffloadedIoFlags::reading(), 3, packer,
                               answer.reply());
  EXPECT_EQ(answer.error_code(), ENOTSUP);
  EXPECT_TRUE(packer.packed.empty());
}

// The same engine failure gets opposite answers: a write whose completion was not recorded must
// fail, while a read has changed nothing that needs recording. The failure is set up again before
// the read because it covers one call only.
TEST_F(OffloadedVolume, AWriteTheEngineCouldNotRecordFailsAndAReadStillSucceeds) {
  core_.fail(Call::complete_io, 2, 1);
  EXPECT_EQ(complete(fskit::OffloadedIoFlags::writing()).error().code, ENOENT);
  core_.fail(Call::complete_io, 2, 1);
  EXPECT_TRUE(complete(fskit::OffloadedIoFlags::reading()).has_value());
  const auto calls = core_.calls_of(Call::complete_io);
  // Both completions reached the engine, so the read succeeded despite the failure and not because
  // the call was left out.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].branch, "0123456789abcdef");
  EXPECT_EQ(calls[0].path, "/src/main.c");
  EXPECT_THAT(calls[0].values, ElementsAre(4096, 100, 1));
}

// When the transfer itself failed, the engine is not told of it, and the completion is still
// answered with success.
TEST_F(OffloadedVolume, AFailedTransferIsNotRecorded) {
  EXPECT_TRUE(
      complete(fskit::OffloadedIoFlags::writing(), std::unexpected(fskit::error_for_posix(EIO)))
          .has_value());
  EXPECT_TRUE(core_.calls_of(Call::complete_io).empty());
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
