// Get and set attributes through the volume, over a real engine.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extension_fixture.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/attributes.hpp"

namespace quorvelfs_fskit::testing {
namespace {

using fskit::AttributeFlag;
using fskit::FsTime;
using fskit::ItemAttributes;
using fskit::ItemType;

// Reads and sets attributes on a loaded volume and checks both the answers and the engine calls
// behind them. The fixture turns the volume's reply-style methods into plain results, and its
// tests share one volume, a clock they can advance, and a core that records calls and can be given
// a packed record or a failure to return. Scripts and failures have to be set before the request
// they affect, and the recorded calls cleared before the step whose calls are counted. The last
// test merges attributes directly, with no volume.
std::array<std::uint8_t, 60> packed_record(std::uint8_t kind, std::uint32_t link_count) {
  std::array<std::uint8_t, 60> record{};
  // Writes the low `width` bytes of a value, least significant first: the mode 0100640 is 0x81A0,
  // so bytes 9 to 12 become A0 81 00 00.
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 1234, 8);  // size
  record[8] = kind;
  put(9, 0100640, 4);  // mode
  put(13, 501, 4);     // uid
  put(17, 20, 4);      // gid
  put(21, link_count, 4);
  // Four times a second apart, at offsets 25, 33, 41 and 49, so a reader that swaps two of them
  // fails. They are read back as access, modify, change and birth; bytes 57 to 59 stay zero.
  for (std::size_t i = 0; i < 4; ++i)
    put(25 + 8 * i, 1700000000 + i, 8);
  return record;
}

class AttributesTest : public ExtensionFixture {
 protected:
  void SetUp() override {
    volume_ = load_plain_volume();
    ASSERT_NE(volume_, nullptr);
    // Drops whatever loading the volume recorded, so a test's call list holds only what the test
    // caused.
    core_.clear_calls();
  }

  fskit::FsResult<ItemAttributes> get(const std::shared_ptr<fskit::Item>& item) {
    return answer_of<ItemAttributes>(
        [&](auto reply) { volume_->get_attributes({}, item, std::move(reply)); });
  }
  fskit::FsResult<ItemAttributes> set(const ItemAttributes& wanted,
                                      const std::shared_ptr<fskit::Item>& item) {
    return answer_of<ItemAttributes>([&](auto reply) {
      volume_->set_attributes({wanted, {}}, item, std::move(reply));
    });
  }
  // The path and ID are set independently and nothing is created in the engine, so an item can
  // point at a path that does not exist.
  std::shared_ptr<QuorvelFsItem> item_at(std::string path, std::uint64_t id) {
    auto item = std::make_shared<QuorvelFsItem>(fskit::FileName("x"), id, clock_);
    item->set_path(ItemPath::from_bytes(std::move(path)));
    return item;
  }
  // Leaves out process registration, so the exact call lists below hold whether or not a request
  // had to register its caller first.
  std::vector<Call> engine_calls() const {
    std::vector<Call> calls;
    for (const RecordedCall& call : core_.calls())
      if (call.call != Call::register_process)
        calls.push_back(call.call);
    return calls;
  }

  std::shared_ptr<QuorvelFsVolume> volume_;
};

TEST_F(AttributesTest, TheEnginesRecordBecomesFskitAttributes) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t link_count;
    ItemType type;
    std::uint32_t reported_links;
    std::uint32_t mode;  // the record's mode marks every kind a regular file
  };
  // The type bits come from the kind and the permission bits from the record: kind 1 turns 0100640
  // into 040640. Kinds 7 and 255 read as plain files, and a link count of 0 is reported as 1.
  const std::vector<Case> table = {
      {0, 0, ItemType::file, 1, 0100640},        {0, 1, ItemType::file, 1, 0100640},
      {1, 5, ItemType::directory, 5, 040640},    {2, 0, ItemType::symlink, 1, 0120640},
      {3, 1, ItemType::fifo, 1, 010640},         {4, 1, ItemType::char_device, 1, 020640},
      {5, 1, ItemType::block_device, 1, 060640}, {6, 3, ItemType::socket, 3, 0140640},
      {7, 2, ItemType::file, 2, 0100640},        {255, 0, ItemType::file, 1, 0100640},
  };
  const auto item = item_at("/anything", 77);
  ItemAttributes own = item->attributes();
  // The packed record has no parent field, so the 66 expected below can only come from the item.
  own.set_parent_id(66);
  item->set_attributes(own);
  for (const Case& c : table) {
    core_.script_attributes(packed_record(c.kind, c.link_count));
    const auto attributes = get(item);
    ASSERT_TRUE(attributes) << int(c.kind);
    EXPECT_EQ(attributes->type(), c.type) << int(c.kind);
    EXPECT_EQ(attributes->link_count(), c.reported_links) << int(c.kind);
    EXPECT_EQ(attributes->size(), 1234u);
    // The record carries a single size, which answers for the allocated size too.
    EXPECT_EQ(attributes->alloc_size(), 1234u);
    EXPECT_EQ(attributes->mode(), c.mode) << int(c.kind);
    EXPECT_EQ(attributes->uid(), 501u);
    EXPECT_EQ(attributes->gid(), 20u);
    EXPECT_EQ(attributes->file_id(), 77u);
    EXPECT_EQ(attributes->parent_id(), 66u);
    EXPECT_EQ(attributes->access_time(), (FsTime{1700000000, 0}));
    EXPECT_EQ(attributes->modify_time(), (FsTime{1700000001, 0}));
    EXPECT_EQ(attributes->change_time(), (FsTime{1700000002, 0}));
    EXPECT_EQ(attributes->birth_time(), (FsTime{1700000003, 0}));
    EXPECT_FALSE(attributes->is_valid(AttributeFlag::added_time));
    EXPECT_FALSE(attributes->is_valid(AttributeFlag::backup_time));
  }
  EXPECT_EQ(item->attributes(), own);  // the item's own record is never touched
}

TEST_F(AttributesTest, TheControlItemsAnswerFixedAttributesWithoutTheEngine) {
  struct Case {
    std::uint64_t id;
    ItemType type;
    std::uint32_t mode;
    std::uint32_t links;
  };
  // A part-second offset shows that control items report the clock's nanoseconds, where times from
  // an engine record have whole seconds.
  clock_.advance(std::chrono::nanoseconds(987654321));
  const FsTime now = attribute_time_now(clock_);
  ASSERT_EQ(now.nanoseconds, 987654321u);
  // The control file is the user's who mounted the volume (the user the
  // extension runs as): the kernel holds other callers to these modes.
  for (const Case& c : {Case{kControlFileItemId, ItemType::file, 0100600, 1},
                        Case{kControlDirectoryItemId, ItemType::directory, 040755, 2}}) {
    // Both items get the same path, so only the ID can decide which fixed answer comes back.
    const auto attributes = get(item_at("/.quorvelfs", c.id));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->type(), c.type);
    EXPECT_EQ(attributes->mode(), c.mode);
    EXPECT_EQ(attributes->link_count(), c.links);
    EXPECT_EQ(attributes->size(), 0u);
    EXPECT_EQ(attributes->uid(), ::geteuid());
    EXPECT_EQ(attributes->gid(), ::getegid());
    EXPECT_EQ(attributes->file_id(), c.id);
    EXPECT_EQ(attributes->modify_time(), now);
  }
  // Checks the unfiltered list: not even a process registration may reach the engine.
  EXPECT_TRUE(core_.calls().empty());
}

// The kernel holds items by the paths it found them at. One whose path
// leads to nothing now, no object at its end or a file on the way, is
// stale, so the kernel walks the path afresh; any other failed read, and an
// item that is not the volume's, is EIO.
TEST_F(AttributesTest, AnItemWhosePathLeadsToNothingIsStaleAndOtherFailuresAreEio) {
  std::uint32_t pid = 0;
  ASSERT_EQ(qf_register_process(volume_->core_handle(), 9, 0, 0, 0, &pid), 0);
  // A regular file gives "/file/below" a non-directory on its way, and lets "/file" itself fail
  // only through the injected codes.
  ASSERT_EQ(qf_mknod(volume_->core_handle(), pid, "/file", S_IFREG | 0644, 0), 0);
  constexpr std::int32_t kReadsThrough = 0;
  constexpr std::int32_t kAccessDenied = 13;
  constexpr std::int32_t kBusy = 16;
  struct Case {
    const char* path;
    std::int32_t engine_failure;
    int code;
  };
  for (const Case& c :
       {Case{"/gone", kReadsThrough, ESTALE}, Case{"/file/below", kReadsThrough, ESTALE},
        Case{"/file", kAccessDenied, EIO}, Case{"/file", kBusy, EIO}}) {
    // Zero means no injected failure: the real engine's own answer for the path is what gets
    // translated.
    if (c.engine_failure != kReadsThrough)
      core_.fail(Call::getattr, c.engine_failure, 1);
    const auto read = get(item_at(c.path, 90));
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().code, c.code) << c.path << " failing with " << c.engine_failure;
  }

  // An item of another class, which the volume cannot treat as one of its own.
  struct Foreign : fskit::Item {};
  const auto foreign = get(std::make_shared<Foreign>());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code, EIO);
}

TEST_F(AttributesTest, SetStopsAtTheFirstFailureAndKeepsEarlierChanges) {
  ItemAttributes wanted;
  wanted.set_size(0);
  wanted.set_mode(040700);
  wanted.set_uid(5);

  // Size is applied first, so its failure must leave mode and owner unsent. The engine's code 2
  // comes back as ENOENT here, not folded into EIO as a failed read is.
  core_.fail(Call::truncate, 2, 1);
  const auto truncated = set(wanted, volume_->root());
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().code, ENOENT);
  EXPECT_THAT(engine_calls(), ::testing::ElementsAre(Call::truncate));

  ItemAttributes mode_then_owner;
  mode_then_owner.set_mode(040700);
  mode_then_owner.set_uid(5);
  core_.clear_calls();
  core_.fail(Call::set_owner, 1, 1);
  const auto owner = set(mode_then_owner, volume_->root());
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().code, EPERM);
  EXPECT_THAT(engine_calls(), ::testing::ElementsAre(Call::set_mode, Call::set_owner));
  // The mode set before the owner failed is still in place, with no rollback, while the uid is
  // still 0.
  const auto after = get(volume_->root());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->mode(), 040700u);
  EXPECT_EQ(after->uid(), 0u);
}

TEST_F(AttributesTest, ChgrpKeepsTheOwner) {
  ItemAttributes both;
  both.set_uid(5);
  both.set_gid(6);
  ASSERT_TRUE(set(both, volume_->root()));

  // Forgets the first change, so exactly one owner call is expected from the group-only request.
  core_.clear_calls();
  ItemAttributes group_only;
  group_only.set_gid(7);
  const auto changed = set(group_only, volume_->root());
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->uid(), 5u);
  EXPECT_EQ(changed->gid(), 7u);
  const auto owners = core_.calls_of(Call::set_owner);
  ASSERT_EQ(owners.size(), 1u);
  // The uid slot holds 0xFFFFFFFF, the 32-bit form of -1, meaning leave the owner alone. Recorded
  // values are 64-bit, so it appears as 4294967295.
  EXPECT_EQ(owners[0].values, (std::vector<std::int64_t>{0xFFFFFFFF, 7}));
}

TEST_F(AttributesTest, TouchingOneTimeKeepsTheOthersAndMarksTheChange) {
  ItemAttributes all;
  all.set_access_time({100, 0});
  all.set_modify_time({200, 0});
  all.set_change_time({300, 0});
  all.set_birth_time({400, 0});
  ASSERT_TRUE(set(all, volume_->root()));

  // As `touch -m -d` asks it: a change time is never given, and setting
  // times is itself a change of the object's status.
  clock_.advance(std::chrono::seconds(5000));
  // Taken after the advance; the clock then stands still, so the change time can be compared
  // exactly.
  const std::int64_t now = attribute_time_now(clock_).seconds;
  core_.clear_calls();
  ItemAttributes modify_only;
  modify_only.set_modify_time({999, 123456789});
  const auto changed = set(modify_only, volume_->root());
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->access_time(), (FsTime{100, 0}));
  EXPECT_EQ(changed->modify_time(), (FsTime{999, 0}));  // whole seconds only
  EXPECT_EQ(changed->change_time(), (FsTime{now, 0}));
  EXPECT_EQ(changed->birth_time(), (FsTime{400, 0}));
  const auto times = core_.calls_of(Call::set_times);
  ASSERT_EQ(times.size(), 1u);
  // One call carries all four times in the order access, modify, change, birth. The untouched 100
  // and 400 are sent again, and the old change time of 300 gives way to now.
  EXPECT_EQ(times[0].values, (std::vector<std::int64_t>{100, 999, now, 400}));
}

TEST_F(AttributesTest, AttributesTheEngineDoesNotTakeAreIgnored) {
  ItemAttributes ignored;
  ignored.set_flags(0x20);
  ignored.set_added_time({5, 0});
  ignored.set_type(ItemType::file);
  ignored.set_link_count(9);
  const auto answered = set(ignored, volume_->root());
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->type(), ItemType::directory);
  // Nothing is written, yet the request succeeds: the single read supplies the answer, so the root
  // is still a directory.
  EXPECT_THAT(engine_calls(), ::testing::ElementsAre(Call::getattr));
}

TEST(MergeAttributes, CopiesOnlyWhatTheRequestMarksValid) {
  ItemAttributes record;
  record.set_uid(1);
  record.set_gid(2);
  record.set_mode(0100600);
  record.set_size(10);
  record.set_modify_time({50, 5});

  fskit::SetAttributesRequest request;
  request.attributes.set_gid(20);
  request.attributes.set_mode(0100644);
  request.attributes.set_modify_time({60, 6});
  request.attributes.set_added_time({70, 7});

  // Unmarked fields keep the record's values, so uid stays 1 and size 10. An added time the record
  // lacked is gained, and nanoseconds survive because no engine is involved.
  merge_attributes(record, request);
  EXPECT_EQ(record.uid(), 1u);
  EXPECT_EQ(record.gid(), 20u);
  EXPECT_EQ(record.mode(), 0100644u);
  EXPECT_EQ(record.size(), 10u);
  EXPECT_EQ(record.modify_time(), (FsTime{60, 6}));
  EXPECT_EQ(record.added_time(), (FsTime{70, 7}));
  EXPECT_FALSE(record.is_valid(AttributeFlag::backup_time));
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
