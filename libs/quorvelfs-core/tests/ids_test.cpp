/*
 * Checks the text form of branch and snapshot ids, which must survive a round trip and has exactly
 * one accepted spelling. Formatting gives lowercase hex of a fixed width, and parsing takes back
 * that form and nothing looser, naming what is wrong.
 */
#include "quorvelfs_core/ids.hpp"

#include <gtest/gtest.h>

namespace quorvelfs_core {
namespace {

TEST(BranchId, FormatsAsSixteenLowercaseHexDigits) {
  EXPECT_EQ(BranchId{0}.to_string(), "0000000000000000");
  EXPECT_EQ(BranchId{0xdeadbeefULL}.to_string(), "00000000deadbeef");
  // The debug form is decimal, so it cannot be fed back to parse, which wants hex.
  EXPECT_EQ(BranchId{42}.debug(), "BranchId(42)");
  EXPECT_EQ(BranchId::parse("00000000deadbeef"), BranchId{0xdeadbeefULL});
  EXPECT_EQ(BranchId::parse("ffffffffffffffff"), BranchId{~0ULL});
}

TEST(BranchId, ParseReportsTheFirstBrokenRule) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Length is checked before content, and then the first bad byte from the left is reported. In
  // the case with g and 0xff, the g at offset 14 wins and the byte after it goes unmentioned.
  const Case cases[] = {
      {"000000000000000", "Invalid branch ID length: expected 16 lowercase hex characters, got 15"},
      {"", "Invalid branch ID length: expected 16 lowercase hex characters, got 0"},
      {"00000000000000AB",
       "Invalid branch ID: expected canonical lowercase hex, found byte 0x41 at offset 14"},
      {"+000000000000000",
       "Invalid branch ID: expected canonical lowercase hex, found byte 0x2b at offset 0"},
      {"00000000000000g\xff",
       "Invalid branch ID: expected canonical lowercase hex, found byte 0x67 at offset 14"},
      // Length counts bytes: "é" is two.
      {"00000000000000\xc3\xa9",
       "Invalid branch ID: expected canonical lowercase hex, found byte 0xc3 at offset 14"},
  };
  for (const Case& c : cases) {
    const auto parsed = BranchId::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().with_causes(), c.error);
  }
}

// The first part fills the upper 16 digits and the second the lower 16, so (2, 0) sorts after (1,
// 2). Text sorts the same way because the width is fixed and padded with zeros.
TEST(SnapshotId, SortsByCreationTimeAndRoundTrips) {
  const SnapshotId id = SnapshotId::from_parts(1, 2);
  EXPECT_EQ(id.to_string(), "00000000000000010000000000000002");
  EXPECT_EQ(SnapshotId::parse(id.to_string()), id);
  const SnapshotId later = SnapshotId::from_parts(2, 0);
  EXPECT_LT(id, later);
  EXPECT_LT(id.to_string(), later.to_string());
}

// Sixteen digits would make a valid branch id but are half of what a snapshot id needs.
TEST(SnapshotId, ParseUsesTheSnapshotWording) {
  EXPECT_EQ(SnapshotId::parse("0000000000000000").error().with_causes(),
            "Invalid snapshot ID length: expected 32 lowercase hex characters, got 16");
  EXPECT_EQ(SnapshotId::parse("0000000000000000000000000000000Z").error().with_causes(),
            "Invalid snapshot ID: expected canonical lowercase hex, found byte 0x5a at offset 31");
}

}  // namespace
}  // namespace quorvelfs_core
