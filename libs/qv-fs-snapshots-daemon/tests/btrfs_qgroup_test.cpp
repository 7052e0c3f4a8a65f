/*
 * Feeds the parser of `btrfs qgroup show` output with tables it must read and text it must refuse,
 * and checks both the usage and the error text. The input is plain strings, so neither the tool
 * nor a Btrfs volume is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv_fs_snapshots_daemon/operations/btrfs.hpp"

namespace {

using qv_fs_snapshots_daemon::operations::parse_qgroup_show;
using qv_fs_snapshots_daemon::types::BtrfsQgroupUsageData;

struct ParseCase {
  std::string output;
  std::optional<BtrfsQgroupUsageData> usage;  // nullopt: the unexpected-shape error
};

TEST(BtrfsQgroupShowOutput, TheFirstQgroupLineGivesExclusiveThenReferenced) {
  const std::string heading =
      "qgroupid         rfer         excl     max_excl \n--------         ----         ----     "
      "-------- \n";
  // The tool prints referenced before exclusive, while the expected pair has exclusive first, so
  // `+20480 4096` becomes {4096, 20480}. One leading plus, a carriage return, a blank line and a
  // missing heading are accepted; a minus, a second plus, a word or a missing column is not.
  const ParseCase cases[] = {
      {heading + "0/256           16384        16384         none \n", {{16384, 16384}}},
      {heading + "0/257          +20480         4096         none\r\n1/0 1 2\n", {{4096, 20480}}},
      {"\n   0/5 100 7\n", {{7, 100}}},
      {heading + "total 1 2\n", std::nullopt},
      {heading + "0/256 sixteen 16384\n", std::nullopt},
      {heading + "0/256 -1 16384\n", std::nullopt},
      {heading + "0/256 ++1 16384\n", std::nullopt},
      {heading + "0/256 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [output, usage] : cases) {
    const auto parsed = parse_qgroup_show(output);
    if (usage) {
      ASSERT_TRUE(parsed.has_value()) << output << parsed.error();
      EXPECT_EQ(*parsed, *usage) << output;
    } else {
      ASSERT_FALSE(parsed.has_value()) << output;
      EXPECT_TRUE(parsed.error().text().starts_with(
          "btrfs qgroup show output had unexpected shape; first 200 bytes: \""))
          << parsed.error();
    }
  }
}

TEST(BtrfsQgroupShowOutput, TheShapeErrorQuotesTheFirst200Characters) {
  // Of these 300 characters only the first 200 may be quoted.
  const std::string long_output(300, 'x');
  EXPECT_EQ(parse_qgroup_show(long_output).error().text(),
            "btrfs qgroup show output had unexpected shape; first 200 bytes: \"" +
                std::string(200, 'x') + "\"");
  // Control characters are quoted as escapes, which keeps the message on one line.
  EXPECT_EQ(parse_qgroup_show("a\tb\n").error().text(),
            "btrfs qgroup show output had unexpected shape; first 200 bytes: \"a\\tb\\n\"");
}

}  // namespace
