// What a node keeps besides file bytes (extended attributes, a link's
// target) is held in memory with it, so it is charged against the volume's
// ceiling like file bytes: refused with NoSpace past it, shown as used, and
// given back when replaced or when the node goes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fs_test_support.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::error_of;
using testing::make_core;

constexpr Pid kMetadataPid = 1;
constexpr std::uint64_t kMetadataCap = 64 << 10;
const std::string kAttribute = "user.k";  // 6 bytes
const std::string kValue(30 << 10, 'v');  // fits the cap twice, not three times
const std::string kTarget(4000, 't');

class MetadataSpaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    FsConfig config;
    config.memory.max_bytes_in_memory = kMetadataCap;
    core = make_core(config);
    ASSERT_TRUE(core->close(kMetadataPid, core->create(kMetadataPid, "/f", {}).value()));
    baseline = used();
  }
  std::uint64_t used() { return core->stats().memory; }
  FsResult<void> set(std::string_view path, std::string_view value) {
    return core->xattr_set(kMetadataPid, path, kAttribute, value);
  }

  std::unique_ptr<FsCore> core;
  std::uint64_t baseline = 0;
};

TEST_F(MetadataSpaceTest, AttributesAndLinkTargetsAreChargedAndGivenBack) {
  struct Case {
    const char* label;
    std::function<void(MetadataSpaceTest&)> act;
    std::uint64_t charged;  // bytes used afterwards beyond the empty file
  };
  const Case cases[] = {
      {"set", [](MetadataSpaceTest& t) { ASSERT_TRUE(t.set("/f", kValue)); },
       kAttribute.size() + kValue.size()},
      {"replace with a smaller value",
       [](MetadataSpaceTest& t) {
         ASSERT_TRUE(t.set("/f", kValue));
         ASSERT_TRUE(t.set("/f", "small"));
       },
       kAttribute.size() + 5},
      {"symlink",
       [](MetadataSpaceTest& t) { ASSERT_TRUE(t.core->symlink(kMetadataPid, kTarget, "/l", 0)); },
       kTarget.size()},
      {"symlink removed",
       [](MetadataSpaceTest& t) {
         ASSERT_TRUE(t.core->symlink(kMetadataPid, kTarget, "/l", 0));
         ASSERT_TRUE(t.core->unlink(kMetadataPid, "/l"));
       },
       0},
      {"attribute removed",
       [](MetadataSpaceTest& t) {
         ASSERT_TRUE(t.set("/f", kValue));
         ASSERT_TRUE(t.core->xattr_remove(kMetadataPid, "/f", kAttribute));
       },
       0},
      {"file with an attribute removed",
       [](MetadataSpaceTest& t) {
         ASSERT_TRUE(t.set("/f", kValue));
         ASSERT_TRUE(t.core->unlink(kMetadataPid, "/f"));
       },
       0},
      {"shared by a snapshot",
       [](MetadataSpaceTest& t) {
         ASSERT_TRUE(t.set("/f", kValue));
         ASSERT_TRUE(t.core->snapshot_create({}));
       },
       kAttribute.size() + kValue.size()},
  };
  for (const Case& c : cases) {
    SetUp();
    c.act(*this);
    EXPECT_EQ(used(), baseline + c.charged) << c.label;
  }
}

TEST_F(MetadataSpaceTest, PastTheCeilingIsNoSpaceUntilRoomIsGivenBack) {
  ASSERT_TRUE(set("/f", kValue));
  ASSERT_TRUE(core->xattr_set(kMetadataPid, "/f", "user.k2", kValue));
  ASSERT_TRUE(core->close(kMetadataPid, core->create(kMetadataPid, "/g", {}).value()));
  const std::uint64_t full = used();
  EXPECT_EQ(error_of(set("/g", kValue)), FsError(FsErrorKind::NoSpace));
  EXPECT_EQ(error_of(core->symlink(kMetadataPid, std::string(kMetadataCap, 't'), "/l", 0)),
            FsError(FsErrorKind::NoSpace));
  EXPECT_EQ(used(), full);
  EXPECT_FALSE(core->xattr_get(kMetadataPid, "/g", kAttribute));
  EXPECT_FALSE(core->readlink(kMetadataPid, "/l"));
  // A smaller value always fits: it gives room back.
  ASSERT_TRUE(set("/f", ""));
  EXPECT_TRUE(set("/g", kValue));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
