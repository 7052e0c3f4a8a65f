/*
 * Checks a filter over hashes that may answer yes for an absent key but must not answer no for a
 * held one. The table has limited room between rebuilds: add and remove return false when the
 * caller has to call rebuild with the live hashes.
 */
#include "quorvelfs_core/presence_bits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ranges>
#include <string>
#include <vector>

namespace quorvelfs_core {
namespace {

// Hashes as the folded index makes them: of short, similar names.
std::vector<std::size_t> name_hashes(const char* prefix, int count) {
  std::vector<std::size_t> hashes;
  for (int i = 0; i < count; ++i)
    hashes.push_back(std::hash<std::string>{}(prefix + std::to_string(i)));
  return hashes;
}

TEST(PresenceBits, NeverCallsACountedKeyAbsentAndMostOthersAre) {
  const std::vector<std::size_t> held = name_hashes("held-", 2'000);
  PresenceBits bits;
  EXPECT_FALSE(bits.may_contain(held.front())) << "nothing counted yet";
  bits.rebuild(1'000, held | std::views::take(1'000));
  for (const std::size_t hash : held | std::views::drop(1'000)) {
    // The rebuild gets all of held, so the hash that add has just refused is counted too.
    if (!bits.add(hash))
      bits.rebuild(held.size(), held);
  }
  for (const std::size_t hash : held)
    ASSERT_TRUE(bits.may_contain(hash));

  int asked = 0;
  const std::vector<std::size_t> others = name_hashes("other-", 10'000);
  for (const std::size_t hash : others)
    asked += bits.may_contain(hash) ? 1 : 0;
  EXPECT_LT(asked, 1'000) << "of " << others.size() << " absent keys";
}

TEST(PresenceBits, AsksForARebuildWhenFullOrOneKeyInFiveIsStale) {
  const std::vector<std::size_t> hashes = name_hashes("key-", 64);
  PresenceBits bits;
  EXPECT_FALSE(bits.add(hashes[0])) << "an empty table has no room";
  bits.rebuild(2, hashes | std::views::take(2));  // the smallest table: one word
  for (std::size_t i = 2; i < 4; ++i)
    ASSERT_TRUE(bits.add(hashes[i])) << i;
  EXPECT_FALSE(bits.add(hashes[4])) << "four keys fill 64 bits";

  bits.rebuild(10, hashes | std::views::take(10));  // with room to spare
  // remove() takes no hash, so it cannot clear that key's bits and the key goes stale. Two stale
  // of ten is exactly one in five and still passes; the third tips it.
  EXPECT_TRUE(bits.remove());                       // 9 live, 1 stale
  EXPECT_TRUE(bits.remove());                       // 8 live, 2 stale
  EXPECT_FALSE(bits.remove()) << "7 live keys to 3 stale ones";
  // Rebuilding with the seven live keys starts the stale count over, so the next remove passes.
  bits.rebuild(7, hashes | std::views::take(7));
  EXPECT_TRUE(bits.remove());

  bits.clear();
  EXPECT_FALSE(bits.may_contain(hashes[0]));
}

}  // namespace
}  // namespace quorvelfs_core
