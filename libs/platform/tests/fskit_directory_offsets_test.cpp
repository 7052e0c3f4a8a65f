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
#include "qv_platform/fskit/sip_hash.hpp"

namespace qv_platform::fskit {
namespace {

const SipHashKey kListingTestKey{0x0706050403020100, 0x0f0e0d0c0b0a0908};

// Each name's offset in a listing of `names` by `offsets`.
std::map<std::string, std::uint64_t> offsets_of(DirectoryOffsets& offsets,
                                                const std::vector<std::string>& names) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  std::map<std::string, std::uint64_t> placed_offsets;
  std::uint64_t previous = kDotDotOffset;
  for (const PlacedName& placed : offsets.place(views)) {
    EXPECT_GT(placed.offset, previous) << "offsets rise along the listing";
    EXPECT_LT(placed.offset, std::uint64_t{1} << 62) << names[placed.index];
    previous = placed.offset;
    placed_offsets.emplace(names[placed.index], placed.offset);
  }
  return placed_offsets;
}

// Every name that is in both listings sits at one offset in them.
void expect_offsets_kept(const std::map<std::string, std::uint64_t>& earlier,
                         const std::map<std::string, std::uint64_t>& later) {
  for (const auto& [name, offset] : later) {
    if (earlier.contains(name)) {
      EXPECT_EQ(offset, earlier.at(name)) << name;
    }
  }
}

TEST(SipHash, GivesTheReferenceValues) {
  std::string fifteen;
  for (char byte = 0; byte < 15; ++byte)
    fifteen.push_back(byte);
  EXPECT_EQ(sip_hash_2_4(kListingTestKey, ""), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(sip_hash_2_4(kListingTestKey, fifteen), 0xa129ca6149be45e5u);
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

  DirectoryOffsets offsets(keyed_name_hash(kListingTestKey));
  const auto earlier = offsets_of(offsets, before);
  ASSERT_EQ(earlier.size(), before.size());
  expect_offsets_kept(earlier, offsets_of(offsets, after));
}

TEST(DirectoryOffsets, TheKeyDecidesTheOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i)
    names.push_back("n" + std::to_string(i));
  const std::vector<std::string_view> views(names.begin(), names.end());
  DirectoryOffsets one(keyed_name_hash(kListingTestKey));
  DirectoryOffsets other(keyed_name_hash({.k0 = 1, .k1 = 2}));
  std::vector<std::size_t> order_one;
  std::vector<std::size_t> order_other;
  for (const PlacedName& placed : one.place(views))
    order_one.push_back(placed.index);
  for (const PlacedName& placed : other.place(views))
    order_other.push_back(placed.index);
  EXPECT_NE(order_one, order_other);
}

// The extremes of the hash still give offsets above those of "." and ".."
// and below 2^62.
std::uint64_t hash_of_the_name_itself(std::string_view name) {
  return name == "lowest" ? 0 : ~std::uint64_t{0};
}

TEST(DirectoryOffsets, EveryHashGivesAnOffsetTheKernelTakes) {
  DirectoryOffsets offsets(hash_of_the_name_itself);
  EXPECT_EQ(offsets_of(offsets, {"lowest", "highest"}).size(), 2u);
}

// Every name starting with "m" meets the others at one hash; the rest lie
// elsewhere.
std::uint64_t hash_where_names_meet(std::string_view name) {
  if (name.starts_with("m"))
    return std::uint64_t{7} << 50;
  return std::uint64_t{1} << 40 | name.size();
}

TEST(DirectoryOffsets, NamesThatMeetKeepTheirOffsetsWhileOthersComeAndGo) {
  DirectoryOffsets offsets(hash_where_names_meet);
  const auto first = offsets_of(offsets, {"mb", "md", "mf", "z"});
  ASSERT_EQ(first.size(), 4u);
  // Each step removes or makes a name that meets them, one that sorts
  // before them included; none of the names that stay moves.
  const std::vector<std::vector<std::string>> steps = {
      {"md", "mf", "z"},              // the first of them goes
      {"ma", "md", "mf", "z"},        // one comes before them all
      {"ma", "md", "me", "mf", "z"},  // one comes between them
      {"ma", "me", "mf"},             // two go
      {"ma", "mb", "me", "mf", "z"},  // a name that went comes back
  };
  auto earlier = first;
  for (const auto& names : steps) {
    const auto later = offsets_of(offsets, names);
    ASSERT_EQ(later.size(), names.size());
    expect_offsets_kept(earlier, later);
    earlier = later;
  }
  // A name given twice still gets an offset of its own for each.
  const std::vector<std::string_view> twice = {"ma", "ma"};
  const auto placed = offsets.place(twice);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_NE(placed[0].offset, placed[1].offset);
}

}  // namespace
}  // namespace qv_platform::fskit
