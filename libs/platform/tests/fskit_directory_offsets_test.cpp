// Where the names of a directory sit in the listings the kernel reads: the
// same place in every listing, whatever names came or went between them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv_platform/fskit/directory_offsets.hpp"

namespace qv_platform::fskit {
namespace {

// Each name's offset in the listing of `names`.
std::map<std::string, std::uint64_t> offsets_of(const std::vector<std::string>& names,
                                                NameHash hash = listing_name_hash) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  std::map<std::string, std::uint64_t> offsets;
  std::uint64_t previous = kDotDotOffset;
  for (const PlacedName& placed : place_names(views, hash)) {
    EXPECT_GT(placed.offset, previous) << "offsets rise along the listing";
    EXPECT_LT(placed.offset, std::uint64_t{1} << 62) << names[placed.index];
    previous = placed.offset;
    offsets.emplace(names[placed.index], placed.offset);
  }
  return offsets;
}

TEST(DirectoryOffsets, ANameKeepsItsOffsetWhateverNamesComeAndGo) {
  std::vector<std::string> before;
  for (int i = 0; i < 3000; ++i)
    before.push_back("f" + std::to_string(i));
  // The first and every third name go; new names come.
  std::vector<std::string> after;
  for (int i = 1; i < 3000; ++i) {
    if (i % 3 != 0)
      after.push_back("f" + std::to_string(i));
  }
  for (int i = 0; i < 500; ++i)
    after.push_back("e" + std::to_string(i));

  const auto earlier = offsets_of(before);
  const auto later = offsets_of(after);
  ASSERT_EQ(earlier.size(), before.size());
  for (const auto& [name, offset] : later) {
    if (earlier.contains(name)) {
      EXPECT_EQ(offset, earlier.at(name)) << name;
    }
  }
}

// The extremes of the hash still give offsets above those of "." and ".."
// and below 2^62.
std::uint64_t hash_of_the_name_itself(std::string_view name) {
  return name == "lowest" ? 0 : ~std::uint64_t{0};
}

TEST(DirectoryOffsets, EveryHashGivesAnOffsetTheKernelTakes) {
  EXPECT_EQ(offsets_of({"lowest", "highest"}, hash_of_the_name_itself).size(), 2u);
}

// "a", "b" and "c" meet; "z" lies elsewhere.
std::uint64_t hash_where_names_meet(std::string_view name) {
  return name == "z" ? std::uint64_t{1} << 40 : std::uint64_t{7} << 50;
}

TEST(DirectoryOffsets, NamesWhoseHashesMeetTakeTheNextOffsetsInByteOrder) {
  const auto all = offsets_of({"c", "z", "a", "b"}, hash_where_names_meet);
  EXPECT_EQ(all.at("b"), all.at("a") + 1);
  EXPECT_EQ(all.at("c"), all.at("b") + 1);
  // Without the first of them the others move down, a name elsewhere not.
  const auto fewer = offsets_of({"c", "z", "b"}, hash_where_names_meet);
  EXPECT_EQ(fewer.at("b"), all.at("a"));
  EXPECT_EQ(fewer.at("z"), all.at("z"));
  // A name given twice still gets an offset of its own for each.
  const std::vector<std::string_view> twice = {"a", "a"};
  const auto placed = place_names(twice, hash_where_names_meet);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].offset, placed[0].offset + 1);
}

}  // namespace
}  // namespace qv_platform::fskit
