// The ids a listing with kinds carries, for directories of more children
// than the engine looks up at once, over a lower layer: each is the id a
// look-up of the child's own path gives, whether the upper tree made the
// child, copied it up from the lower layer, or only the lower layer has it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_ffi::testing {
namespace {

namespace fs = std::filesystem;

// More than one batch of look-ups, and not a whole number of them.
constexpr int kUpperChildren = 2500;

class ListingIdsTest : public EngineTest {
 protected:
  // Each listed name of `directory` with its id.
  std::map<std::string, std::uint64_t> listed_ids(const std::string& directory) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::uint64_t used = 0;
    EXPECT_EQ(
        qf_readdir_entries(handle_, kPid, directory.c_str(), buffer.data(), buffer.size(), &used),
        0)
        << directory;
    std::map<std::string, std::uint64_t> ids;
    for (std::uint64_t at = 0; at < used;) {
      const std::string name(reinterpret_cast<const char*>(buffer.data() + at));
      at += name.size() + 2;
      std::uint64_t id = 0;
      for (std::uint64_t byte = 0; byte < 8; ++byte)
        id |= std::uint64_t{buffer[at + byte]} << (8 * byte);
      at += 8;
      ids.emplace(name, id);
    }
    return ids;
  }

  std::uint64_t resolved_id(const std::string& path) {
    std::uint64_t id = 0;
    EXPECT_EQ(qf_resolve_id(handle_, kPid, path.c_str(), &id, nullptr), 0) << path;
    return id;
  }

  qv_testkit::TempDir lower_{"qf-listing-ids"};
};

TEST_F(ListingIdsTest, EveryListedIdIsTheIdOfTheChildsOwnPath) {
  fs::create_directories(lower_.path() / "big");
  std::ofstream(lower_.path() / "big" / "copied") << "lower";
  std::ofstream(lower_.path() / "big" / "lower-only") << "lower";
  ASSERT_EQ(qf_set_overlay_root(handle_, lower_.path().c_str()), 0);
  const std::uint64_t lower_id = resolved_id("/big/copied");
  // A change copies the file up; it keeps the id its lower path gave it.
  ASSERT_EQ(qf_set_mode(handle_, kPid, "/big/copied", 0600), 0);
  ASSERT_EQ(resolved_id("/big/copied"), lower_id);
  for (int index = 0; index < kUpperChildren; ++index) {
    const std::string path = "/big/u" + std::to_string(index);
    ASSERT_EQ(qf_mknod(handle_, kPid, path.c_str(), S_IFREG | 0644, 0), 0) << path;
  }
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/big/sub", 0755), 0);
  const auto branch = make_branch();

  for (const std::string& directory : {std::string("/big"), branch_path(branch, "/big")}) {
    const std::map<std::string, std::uint64_t> ids = listed_ids(directory);
    ASSERT_EQ(ids.size(), std::size_t{kUpperChildren} + 3) << directory;
    for (const auto& [name, id] : ids) {
      EXPECT_NE(id, 0u) << directory << "/" << name;
      EXPECT_EQ(id, resolved_id(directory + "/" + name)) << directory << "/" << name;
    }
  }
  EXPECT_EQ(listed_ids("/big").at("copied"), lower_id);
}

// A directory only the lower layer has: its children's ids come from its
// listing, and are still those their own paths give, in the branch too.
TEST_F(ListingIdsTest, TheChildrenOfALowerOnlyDirectoryHaveTheIdsOfTheirPaths) {
  fs::create_directories(lower_.path() / "only" / "sub");
  std::ofstream(lower_.path() / "only" / "file") << "lower";
  fs::create_symlink("file", lower_.path() / "only" / "link");
  ASSERT_EQ(qf_set_overlay_root(handle_, lower_.path().c_str()), 0);
  const auto branch = make_branch();
  for (const std::string& directory :
       {std::string("/only"), std::string("/only/sub"), branch_path(branch, "/only")}) {
    for (const auto& [name, id] : listed_ids(directory)) {
      EXPECT_NE(id, 0u) << directory << "/" << name;
      EXPECT_EQ(id, resolved_id(directory + "/" + name)) << directory << "/" << name;
    }
  }
  EXPECT_EQ(listed_ids("/only").size(), 3u);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
