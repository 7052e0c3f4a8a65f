/*
 * Checks a map with 64-bit integer keys for two things: that it behaves like std::map, and that a
 * copy and its source do not see each other's later writes. Where the outcome is too large to
 * state by hand, the same changes go into a std::map model, and contents() turns the map into a
 * std::map to compare.
 */
#include "quorvelfs_core/persistent_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quorvelfs_core {
namespace {

using Map = PersistentMap<int>;

std::map<std::uint64_t, int> contents(const Map& map) {
  std::map<std::uint64_t, int> out;
  // Emplacing into an ordered map drops the visiting order, and the second member is false for a
  // repeat, so a key that for_each visits twice fails the test.
  map.for_each([&](std::uint64_t key, int value) { EXPECT_TRUE(out.emplace(key, value).second); });
  return out;
}

// Random inserts, overwrites and erases, checked against std::map, with
// copies taken along the way that must keep their contents.
TEST(PersistentMap, AgreesWithStdMapAndCopiesNeverChange) {
  std::mt19937_64 random(7);
  Map map;
  std::map<std::uint64_t, int> model;
  std::vector<std::pair<Map, std::map<std::uint64_t, int>>> copies;
  for (int step = 0; step < 20000; ++step) {
    // Small keys collide often; large ones exercise deep tries.
    const std::uint64_t key = step % 3 == 0 ? random() : random() % 2000;
    const int action = static_cast<int>(random() % 10);
    if (action < 6) {
      const auto previous = map.insert(key, step);
      const auto found = model.find(key);
      EXPECT_EQ(previous.has_value(), found != model.end());
      if (previous && found != model.end()) {
        EXPECT_EQ(*previous, found->second);
      }
      model[key] = step;
    } else if (action < 9) {
      const auto removed = map.erase(key);
      EXPECT_EQ(removed.has_value(), model.erase(key) == 1);
    } else if (int* value = map.find_mut(key)) {
      *value = -step;
      model[key] = -step;
    }
    ASSERT_EQ(map.size(), model.size());
    // Copies are taken at steps 0, 2500 and so on to 17500, eight in all, and checked only after
    // the last step.
    if (step % 2500 == 0)
      copies.emplace_back(map, model);
  }
  EXPECT_EQ(contents(map), model);
  for (const auto& [copy, expected] : copies) {
    EXPECT_EQ(copy.size(), expected.size());
    EXPECT_EQ(contents(copy), expected);
  }
}

TEST(PersistentMap, WritesToACopyStayInTheCopy) {
  Map original;
  for (std::uint64_t key = 3; key < 1000; ++key)
    original.insert(key, static_cast<int>(key));
  Map copy = original;
  *copy.find_mut(10) = -10;
  copy.insert(5000, 1);
  copy.erase(20);
  original.insert(6000, 2);
  EXPECT_EQ(*original.find(10), 10);
  EXPECT_EQ(*original.find(20), 20);
  EXPECT_FALSE(original.contains(5000));
  EXPECT_EQ(*copy.find(10), -10);
  EXPECT_FALSE(copy.contains(20));
  EXPECT_FALSE(copy.contains(6000));
  // The loop stores keys 3 to 999, which is 997. The original gains 6000 and ends with 998; the
  // copy gains 5000 and loses 20, so it stays at 997.
  EXPECT_EQ(original.size(), 998u);
  EXPECT_EQ(copy.size(), 997u);
}

// Keys alike in their low bits walk the same path for several levels and
// part only below it, in the bits above the first three levels' 18.
TEST(PersistentMap, KeysThatDifferOnlyInHighBitsStayApart) {
  Map map;
  std::map<std::uint64_t, int> model;
  // A high part below 40 fits in six bits, so 39 << 58 still fits in 64 and no two shifts yield
  // the same key: 4 times 39 gives 156 entries.
  for (const unsigned shift : {18u, 24u, 40u, 58u}) {
    for (std::uint64_t high = 1; high < 40; ++high) {
      const std::uint64_t key = (high << shift) | 0x2A5;
      map.insert(key, static_cast<int>(high + shift));
      model[key] = static_cast<int>(high + shift);
    }
  }
  const Map copy = map;
  for (std::uint64_t high = 1; high < 40; high += 2)
    ASSERT_TRUE(map.erase((high << 24) | 0x2A5));
  EXPECT_EQ(contents(copy), model);
  for (std::uint64_t high = 1; high < 40; high += 2)
    model.erase((high << 24) | 0x2A5);
  EXPECT_EQ(contents(map), model);
  // The high part starts at 1, so the bare low bits were not stored.
  EXPECT_EQ(map.find(0x2A5), nullptr);
}

TEST(PersistentMap, ErasingEverythingLeavesAnEmptyMap) {
  Map map;
  for (std::uint64_t key = 0; key < 500; ++key)
    map.insert(key * 7919, 1);
  for (std::uint64_t key = 0; key < 500; ++key)
    ASSERT_TRUE(map.erase(key * 7919));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(0), nullptr);
  EXPECT_EQ(map.find_mut(0), nullptr);
  EXPECT_FALSE(map.erase(0));
}

}  // namespace
}  // namespace quorvelfs_core
