/*
 * Parses a table of scope keys in one loop and checks that each gives the expected scope or, where
 * none is listed, an error that repeats the key as it was given.
 */
#include "quorvelfs_core/persist/scope_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvelfs_core::persist {
namespace {

TEST(PersistScopeKey, ReadsTheLenientFormsAndRefusesTheRestByKey) {
  const SnapshotId snapshot = SnapshotId::from_parts(0x0102, 0xabcdef);
  // A branch number is limited by its value, not its length: 24 digits with leading zeros give 1,
  // while 10000000000000000, which is 2 to the 64th, is refused. A snapshot id needs exactly 32
  // hex digits, and upper case is accepted.
  const struct {
    std::string key;
    std::optional<Scope> scope;  // none: refused
  } cases[] = {
      {"b:00000000000000ff", Scope::branch(BranchId{255})},
      {"b:FF", Scope::branch(BranchId{255})},
      {"b:+1", Scope::branch(BranchId{1})},
      {"b:000000000000000000000001", Scope::branch(BranchId{1})},
      {"b:ffffffffffffffff", Scope::branch(BranchId{UINT64_MAX})},
      {"b:10000000000000000", std::nullopt},
      {"b:", std::nullopt},
      {"b:+", std::nullopt},
      {"b:-", std::nullopt},
      {"b:-1", std::nullopt},
      {"b:++1", std::nullopt},
      {"b:1g", std::nullopt},
      {"s:" + snapshot.to_string(), Scope::snapshot(snapshot)},
      {"s:0000000000000102000000000ABCDEF", std::nullopt},     // 31 digits
      {"s:0000000000000102000000000000ABCDEF", std::nullopt},  // 17 bytes
      {"s:00000000000001020000000000ABCDEF", Scope::snapshot(snapshot)},
      {"s:" + std::string(30, '0') + "zz", std::nullopt},
      {"x:00", std::nullopt},
      {"B:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, scope] : cases) {
    const auto parsed = parse_scope_key(key);
    if (scope) {
      ASSERT_TRUE(parsed) << key;
      EXPECT_EQ(*parsed, *scope) << key;
      continue;
    }
    ASSERT_FALSE(parsed) << key;
    EXPECT_EQ(parsed.error().os_error()->text(), "bad scope key " + key);
  }
}

}  // namespace
}  // namespace quorvelfs_core::persist
