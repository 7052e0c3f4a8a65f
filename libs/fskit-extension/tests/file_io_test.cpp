// Open files and their bytes over the scripted C interface: which engine
// handle each open holds, which one a read or a write uses, and transient
// handles for files nobody opened.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension_fixture.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_fskit::testing {
namespace {

class FileIoTest : public ExtensionFixture {
 protected:
  void SetUp() override {
    volume_ = load_plain_volume();
    std::uint32_t pid = 0;
    ASSERT_EQ(qf_register_process(volume_->core_handle(), 9, 0, 0, 0, &pid), 0);
    ASSERT_EQ(qf_mknod(volume_->core_handle(), pid, "/f", S_IFREG | 0644, 0), 0);
    const auto found = answer_of<fskit::LookupResult>([&](auto reply) {
      volume_->lookup_item(fskit::FileName("f"), volume_->root(), std::move(reply));
    });
    ASSERT_TRUE(found);
    file_ = found->item;
    id_ = dynamic_cast<const QuorvelFsItem&>(*file_).id();
  }

  void open(fskit::OpenModes modes) {
    ASSERT_TRUE(
        answer_of<void>([&](auto reply) { volume_->open_item(file_, modes, std::move(reply)); }));
  }
  void close(fskit::OpenModes modes = {}) {
    ASSERT_TRUE(
        answer_of<void>([&](auto reply) { volume_->close_item(file_, modes, std::move(reply)); }));
  }
  fskit::FsResult<std::size_t> write(const std::string& bytes, std::uint64_t offset = 0) {
    return answer_of<std::size_t>([&](auto reply) {
      volume_->write_contents(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), file_,
          offset, std::move(reply));
    });
  }
  std::string read(std::size_t length) {
    std::vector<std::uint8_t> buffer(length);
    const auto got = answer_of<std::size_t>(
        [&](auto reply) { volume_->read_from_file(file_, 0, buffer, std::move(reply)); });
    EXPECT_TRUE(got);
    return std::string(buffer.begin(), buffer.begin() + static_cast<long>(got.value_or(0)));
  }
  std::vector<std::int64_t> files_used_by(Call call) const {
    std::vector<std::int64_t> files;
    for (const RecordedCall& recorded : core_.calls_of(call))
      files.push_back(recorded.values.at(0));
    return files;
  }

  // How many engine handles were opened, by path or by identifier.
  std::size_t engine_opens() const {
    return core_.calls_of(Call::open).size() + core_.calls_of(Call::open_by_id).size();
  }

  std::shared_ptr<QuorvelFsVolume> volume_;
  std::shared_ptr<fskit::Item> file_;
  std::uint64_t id_ = 0;
};

TEST_F(FileIoTest, AFileNobodyOpenedIsReadAndWrittenThroughTransientHandles) {
  ASSERT_EQ(write("hello").value_or(0), 5u);
  EXPECT_EQ(read(64), "hello");
  // The path still names the file: opened by it, a walk rather than a
  // search of the whole tree.
  const auto opens = core_.calls_of(Call::open);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].path, "/f");
  EXPECT_TRUE(core_.calls_of(Call::open_by_id).empty());
  EXPECT_EQ(core_.calls_of(Call::close).size(), 2u);
  EXPECT_EQ(volume_->open_handle_count(id_), 0u);
}

TEST_F(FileIoTest, TwoOpensAndOneCloseLeaveTheOlderHandleForReads) {
  open({.read = true, .write = true});
  open({.read = true});
  EXPECT_EQ(volume_->open_handle_count(id_), 2u);
  close();
  EXPECT_EQ(volume_->open_handle_count(id_), 1u);
  core_.clear_calls();
  ASSERT_TRUE(write("abc"));
  EXPECT_EQ(read(8), "abc");
  EXPECT_EQ(engine_opens(), 0u);
  EXPECT_TRUE(core_.calls_of(Call::close).empty());
  close();
  close();  // one more than opened: nothing left to close, still a success
  EXPECT_EQ(volume_->open_handle_count(id_), 0u);
}

TEST_F(FileIoTest, AWriteSkipsAReadOnlyHandleOpenedLater) {
  open({.write = true});
  open({.read = true});
  core_.clear_calls();
  ASSERT_EQ(write("xyz").value_or(0), 3u);
  EXPECT_EQ(engine_opens(), 0u);
  const auto reads_and_writes = files_used_by(Call::write);
  ASSERT_EQ(reads_and_writes.size(), 1u);
  EXPECT_EQ(read(8), "xyz");
  // The read took the newest handle, the read-only one.
  EXPECT_NE(files_used_by(Call::read).at(0), reads_and_writes[0]);
}

TEST_F(FileIoTest, ACloseEndsAnOpenOfItsOwnModes) {
  // The kernel may report the writer's close after a later reader opened:
  // the reader's handle must survive it.
  open({.write = true});
  open({.read = true});
  open({.read = true});
  close({.write = true});
  EXPECT_EQ(volume_->open_handle_count(id_), 2u);
  core_.clear_calls();
  EXPECT_EQ(read(8), "");
  EXPECT_EQ(engine_opens(), 0u) << "a read-only open still serves reads";
  ASSERT_TRUE(write("w"));
  EXPECT_EQ(engine_opens(), 1u) << "no writer is left: a transient handle";
}

TEST_F(FileIoTest, ReclaimingAnItemClosesEveryHandleItsOpensHold) {
  open({.read = true});
  open({.read = true});
  core_.clear_calls();
  ASSERT_TRUE(answer_of<void>([&](auto reply) { volume_->reclaim_item(file_, std::move(reply)); }));
  EXPECT_EQ(core_.calls_of(Call::close).size(), 2u);
  EXPECT_EQ(volume_->open_handle_count(id_), 0u);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
