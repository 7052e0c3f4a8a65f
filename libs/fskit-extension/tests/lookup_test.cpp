// Lookup, the item cache and enumeration over the scripted C interface:
// what the cache keeps, which calls a request makes, and how a listing
// resumes after a full packer or an entry that vanished.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension_fixture.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_fskit::testing {
namespace {

struct PackedEntry {
  std::string name;
  std::uint64_t id = 0;
  std::uint64_t cookie = 0;
};

// Takes `room` entries, then reports itself full.
class RecordingPacker final : public fskit::DirectoryEntryPacker {
 public:
  explicit RecordingPacker(std::size_t room = 1'000) : room_(room) {}
  bool pack_entry(std::string_view name, fskit::ItemType, std::uint64_t item_id,
                  std::uint64_t cookie, const fskit::ItemAttributes*) override {
    if (entries.size() == room_)
      return false;
    entries.push_back({std::string(name), item_id, cookie});
    return true;
  }
  std::vector<PackedEntry> entries;

 private:
  std::size_t room_;
};

class LookupTest : public ExtensionFixture {
 protected:
  void SetUp() override {
    volume_ = load_plain_volume();
    ASSERT_EQ(qf_register_process(volume_->core_handle(), 9, 0, 0, 0, &pid_), 0);
    for (const char* name : {"/a", "/b", "/c"})
      ASSERT_EQ(qf_mknod(volume_->core_handle(), pid_, name, S_IFREG | 0644, 0), 0);
  }

  fskit::FsResult<fskit::LookupResult> lookup(const std::string& name) {
    return answer_of<fskit::LookupResult>([&](auto reply) {
      volume_->lookup_item(fskit::FileName(name), volume_->root(), std::move(reply));
    });
  }

  std::vector<PackedEntry> enumerate(std::uint64_t cookie, std::size_t room = 1'000) {
    RecordingPacker packer(room);
    const auto verifier = answer_of<std::uint64_t>([&](auto reply) {
      volume_->enumerate_directory(volume_->root(), cookie, 0, nullptr, packer, std::move(reply));
    });
    EXPECT_TRUE(verifier);
    return packer.entries;
  }

  std::shared_ptr<QuorvelFsVolume> volume_;
  std::uint32_t pid_ = 0;
};

std::vector<std::string> names_of(const std::vector<PackedEntry>& entries) {
  std::vector<std::string> names;
  for (const PackedEntry& entry : entries)
    names.push_back(entry.name);
  return names;
}

TEST_F(LookupTest, RepeatedLookupsShareOneItemAndAMissingNameCachesNothing) {
  const auto first = lookup("a");
  const auto second = lookup("a");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->item, second->item);
  const auto& item = dynamic_cast<const QuorvelFsItem&>(*first->item);
  EXPECT_EQ(item.path().bytes, "/a");
  EXPECT_EQ(item.attributes().parent_id(), kRootItemId);
  EXPECT_EQ(volume_->cached_item(item.id()), first->item);
  // The attributes it read come with the answer, identified as the item.
  ASSERT_TRUE(first->attributes);
  EXPECT_EQ(first->attributes->file_id(), item.id());
  EXPECT_EQ(first->attributes->parent_id(), kRootItemId);
  EXPECT_EQ(first->attributes->mode() & 07777, 0644u);

  const std::size_t cached = volume_->cached_item_ids().size();
  const auto missing = lookup("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fskit::error_for_posix(ENOENT));
  EXPECT_EQ(volume_->cached_item_ids().size(), cached);

  core_.clear_calls();
  EXPECT_EQ(lookup(std::string(256, 'x')).error(), fskit::error_for_posix(ENAMETOOLONG));
  EXPECT_TRUE(core_.calls_of(Call::getattr).empty());
  EXPECT_TRUE(core_.calls_of(Call::lookup).empty());
}

// A name the engine takes only by its path (the root's "branches" here; in
// a volume over a lower tree, every name below a lower directory) costs
// one engine call for its attributes and its id together.
TEST_F(LookupTest, ALookupByPathAsksTheEngineOnce) {
  core_.clear_calls();
  const auto found = lookup("branches");
  ASSERT_TRUE(found);
  const auto asked = core_.calls_of(Call::lookup);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/branches");
  EXPECT_TRUE(core_.calls_of(Call::getattr).empty());
  EXPECT_TRUE(core_.calls_of(Call::resolve_id).empty());
  ASSERT_TRUE(found->attributes);
  EXPECT_EQ(found->attributes->type(), fskit::ItemType::directory);
  EXPECT_EQ(found->attributes->file_id(), dynamic_cast<const QuorvelFsItem&>(*found->item).id());
  EXPECT_EQ(found->attributes->parent_id(), kRootItemId);

  core_.fail(Call::lookup, 2, 1);
  EXPECT_EQ(lookup("branches").error(), fskit::error_for_posix(ENOENT));
}

TEST_F(LookupTest, AListingResumesAtTheCookieOfTheLastPackedEntry) {
  const auto all = enumerate(0);
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0].name, ".");
  EXPECT_EQ(all[0].cookie, 1u);
  EXPECT_EQ(all[1].name, "..");
  EXPECT_EQ(all[1].cookie, 2u);
  for (std::size_t i = 2; i < all.size(); ++i)
    EXPECT_EQ(all[i].cookie, i + 1) << all[i].name;

  // A packer that fills after three entries; the next call starts at the
  // last packed entry's cookie.
  const auto head = enumerate(0, 3);
  ASSERT_EQ(head.size(), 3u);
  auto resumed = head;
  const auto rest = enumerate(head.back().cookie);
  resumed.insert(resumed.end(), rest.begin(), rest.end());
  EXPECT_EQ(names_of(resumed), names_of(all));
}

TEST_F(LookupTest, AnEntryWithoutAnIdentityIsSkippedAndTheOthersKeepTheirCookies) {
  const auto all = enumerate(0);
  // Names the listing gives no id for are looked up one by one.
  core_.script_next_listing_without_ids();
  core_.fail(Call::lookup, 2, 1);  // the first name vanished meanwhile
  const auto listed = enumerate(0);
  ASSERT_EQ(listed.size() + 1, all.size());
  EXPECT_EQ(listed[2].name, all[3].name);
  EXPECT_EQ(listed[2].cookie, all[3].cookie);
}

TEST_F(LookupTest, ADirectoryWhoseNamesOutgrowTheBufferListsEveryName) {
  for (int i = 0; i < 200; ++i) {
    const std::string path = "/" + std::string(120, 'n') + std::to_string(i);
    ASSERT_EQ(qf_mknod(volume_->core_handle(), pid_, path.c_str(), S_IFREG | 0644, 0), 0);
  }
  // ".", "..", "branches", a, b, c and the long names, with one listing
  // by the engine.
  core_.clear_calls();
  EXPECT_EQ(enumerate(0).size(), 2u + 1u + 3u + 200u);
  EXPECT_EQ(core_.calls_of(Call::readdir_entries).size(), 1u);
  // Past the first buffer, a second one as big as the engine says the
  // names need.
  core_.clear_calls();
  core_.script_next_readdir_too_small();
  EXPECT_EQ(enumerate(0).size(), 2u + 1u + 3u + 200u);
  const auto asked = core_.calls_of(Call::readdir_entries);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].values.at(0), asked[0].values.at(0) + 1);
  // A cookie resumes the listing made whole again.
  core_.clear_calls();
  EXPECT_EQ(enumerate(100).size(), 1u + 3u + 200u - 98u) << "from the 99th name on";
  EXPECT_EQ(core_.calls_of(Call::readdir_entries).size(), 1u);
}

TEST_F(LookupTest, EachKindIsCreatedByItsOwnCallWithTheRequestedMode) {
  struct Case {
    std::string name;
    fskit::ItemType type;
    Call call;
    std::string named;                 // the path or name the engine receives
    std::vector<std::int64_t> values;  // the mode among the other arguments
  };
  // A directory of the root's tree is made in it by its node.
  const std::vector<Case> cases = {
      {"dir",
       fskit::ItemType::directory,
       Call::mkdir_in,
       "dir",
       {static_cast<std::int64_t>(kEngineRootNodeId), 0750}},
      {"fifo", fskit::ItemType::fifo, Call::mknod, "/fifo", {S_IFIFO | 0750, 0}},
      {"socket", fskit::ItemType::socket, Call::mknod, "/socket", {S_IFSOCK | 0750, 0}},
  };
  for (const Case& row : cases) {
    core_.clear_calls();
    fskit::SetAttributesRequest request;
    request.attributes.set_mode(0750);
    const auto created = answer_of<fskit::LookupResult>([&](auto reply) {
      volume_->create_item(fskit::FileName(row.name), row.type, volume_->root(), request,
                           std::move(reply));
    });
    ASSERT_TRUE(created) << row.name;
    const auto calls = core_.calls_of(row.call);
    ASSERT_EQ(calls.size(), 1u) << row.name;
    EXPECT_EQ(calls[0].path, row.named);
    EXPECT_EQ(calls[0].values, row.values) << row.name;
    const auto& item = dynamic_cast<const QuorvelFsItem&>(*created->item);
    EXPECT_EQ(item.attributes().type(), row.type);
    EXPECT_EQ(item.attributes().parent_id(), kRootItemId);
    EXPECT_EQ(volume_->cached_item(item.id()), created->item);
  }

  // A regular file is made by one open that is closed at once; its mode
  // and the attributes the kernel is answered with go through that open,
  // not by its path again.
  core_.clear_calls();
  fskit::SetAttributesRequest request;
  request.attributes.set_mode(0750);
  const auto created = answer_of<fskit::LookupResult>([&](auto reply) {
    volume_->create_item(fskit::FileName("file"), fskit::ItemType::file, volume_->root(), request,
                         std::move(reply));
  });
  ASSERT_TRUE(created);
  ASSERT_EQ(core_.calls_of(Call::open).size(), 1u);
  EXPECT_EQ(core_.calls_of(Call::open)[0].path, "/file");
  const auto moded = core_.calls_of(Call::fset_mode);
  ASSERT_EQ(moded.size(), 1u);
  EXPECT_EQ(moded[0].values.at(1), 0750);
  EXPECT_EQ(core_.calls_of(Call::close).size(), 1u);
  EXPECT_TRUE(core_.calls_of(Call::set_mode).empty());
  EXPECT_TRUE(core_.calls_of(Call::getattr).empty());
  ASSERT_TRUE(created->attributes);
  EXPECT_EQ(created->attributes->mode() & 07777, 0750u);
  EXPECT_EQ(created->attributes->type(), fskit::ItemType::file);
  EXPECT_EQ(created->attributes->parent_id(), kRootItemId);
}

TEST_F(LookupTest, CreatingATakenNameIsRefusedAndLeavesWhatItNames) {
  // The FUSE host passes an exclusive create straight on: the refusal is
  // what keeps O_EXCL exclusive when the kernel did not know the name.
  ASSERT_EQ(qf_mkdir(volume_->core_handle(), pid_, "/dir", 0755), 0);
  const auto before = lookup("a");
  ASSERT_TRUE(before && before->attributes);
  for (const auto type :
       {fskit::ItemType::file, fskit::ItemType::directory, fskit::ItemType::fifo}) {
    for (const char* name : {"a", "dir"}) {
      const auto created = answer_of<fskit::LookupResult>([&](auto reply) {
        volume_->create_item(fskit::FileName(name), type, volume_->root(), {}, std::move(reply));
      });
      ASSERT_FALSE(created) << name;
      EXPECT_EQ(created.error().code, EEXIST) << name;
    }
  }
  const auto after = lookup("a");
  ASSERT_TRUE(after && after->attributes);
  EXPECT_EQ(after->attributes->size(), before->attributes->size());
  EXPECT_EQ(after->attributes->type(), fskit::ItemType::file);
}

TEST_F(LookupTest, RemovingAnItemUsesTheCallOfItsKindAndForgetsIt) {
  ASSERT_EQ(qf_mkdir(volume_->core_handle(), pid_, "/dir", 0755), 0);
  for (const auto& [name, call] :
       {std::pair{"dir", Call::rmdir_in}, std::pair{"a", Call::unlink}}) {
    const auto found = lookup(name);
    ASSERT_TRUE(found);
    const std::uint64_t id = dynamic_cast<const QuorvelFsItem&>(*found->item).id();
    core_.clear_calls();
    ASSERT_TRUE(answer_of<void>([&](auto reply) {
      volume_->remove_item(found->item, fskit::FileName(name), volume_->root(), std::move(reply));
    }));
    EXPECT_EQ(core_.calls_of(call).size(), 1u) << name;
    EXPECT_EQ(volume_->cached_item(id), nullptr) << name;
  }
}

// Another process may rename an object over a name while the kernel still
// holds the item it looked up there. Read through the path, the item must
// not answer with the newcomer as its own: another kind there is ESTALE, so
// the kernel looks the name up again.
TEST_F(LookupTest, AnItemWhoseNameNowShowsAnotherKindIsStale) {
  ASSERT_EQ(qf_symlink(volume_->core_handle(), pid_, "a", "/link"), 0);
  const auto link = lookup("link");
  ASSERT_TRUE(link);
  const auto file = lookup("a");
  ASSERT_TRUE(file);
  ASSERT_EQ(qf_rename(volume_->core_handle(), pid_, "/b", "/link"), 0);
  ASSERT_EQ(qf_unlink(volume_->core_handle(), pid_, "/a"), 0);
  ASSERT_EQ(qf_mkdir(volume_->core_handle(), pid_, "/a", 0755), 0);

  for (const auto& item : {link->item, file->item}) {
    const auto attributes = answer_of<fskit::ItemAttributes>(
        [&](auto reply) { volume_->get_attributes({}, item, std::move(reply)); });
    ASSERT_FALSE(attributes);
    EXPECT_EQ(attributes.error().code, ESTALE);
  }
  const auto target = answer_of<fskit::FileName>(
      [&](auto reply) { volume_->read_symbolic_link(link->item, std::move(reply)); });
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().code, ESTALE);

  // Looked up again, each name is the object it shows now.
  const auto relooked = lookup("link");
  ASSERT_TRUE(relooked && relooked->attributes);
  EXPECT_EQ(relooked->attributes->type(), fskit::ItemType::file);
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
