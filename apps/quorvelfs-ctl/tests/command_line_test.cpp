// What the command line of quorvelfs-ctl asks for, and its refusals.

#include "quorvelfs_ctl/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvelfs_ctl {
namespace {

// Lets a case be written as a braced list. The parsed Invocation holds its own strings, so it
// outlasts the vector.
std::expected<Invocation, qv_base::ErrorChain> parse(std::vector<std::string_view> arguments) {
  return parse_command_line(arguments);
}

// Compares whole Invocations, so the kind of command, its fields and the channel must all match; a
// case that names no channel expects control_file, the default. Two placements matter most: --name
// ahead of MOUNT, where "work" must not be taken for the mount, and --force ahead of the ID, which
// must stay an operand.
TEST(CommandLine, EachCommandWithItsOperandsAndOptions) {
  struct Case {
    std::vector<std::string_view> arguments;
    Invocation expected;
  };
  const std::vector<Case> cases = {
      {{"/mnt/q", "snapshot-create"}, {"/mnt/q", SnapshotCreate{}}},
      {{"/mnt/q", "snapshot-create", "--name", "before", "--branch", "00000000000000ab"},
       {"/mnt/q", SnapshotCreate{"before", "00000000000000ab"}}},
      {{"/mnt/q", "snapshot-list"}, {"/mnt/q", SnapshotList{}}},
      {{"/mnt/q", "branch-create", "0123", "--name", "work"},
       {"/mnt/q", BranchCreate{"0123", "work"}}},
      {{"--name", "work", "/mnt/q", "branch-create", "0123"},
       {"/mnt/q", BranchCreate{"0123", "work"}}},
      {{"/mnt/q", "branch-list", "--xattr"}, {"/mnt/q", BranchList{}, Channel::control_attribute}},
      {{"/mnt/q", "branch-delete", "00000000000000ab"},
       {"/mnt/q", BranchDelete{"00000000000000ab", false}}},
      {{"--xattr", "/mnt/q", "branch-delete", "--force", "00000000000000ab"},
       {"/mnt/q", BranchDelete{"00000000000000ab", true}, Channel::control_attribute}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.arguments);
    // Ends the test at the first refusal, since there would be no Invocation to dereference below.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(CommandLine, RefusalsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string message;
  };
  // Checks run in a fixed order, so a row must pass the earlier ones to reach its own: the row
  // with --branch gives the operand 0123, or the answer would be "branch-create needs SNAPSHOT".
  const std::vector<Case> cases = {
      {{}, "no MOUNT given"},
      {{"/mnt/q"}, "no command given"},
      {{"/mnt/q", "snapshot-remove"}, "unknown command \"snapshot-remove\""},
      {{"/mnt/q", "branch-create"}, "branch-create needs SNAPSHOT"},
      {{"/mnt/q", "branch-delete"}, "branch-delete needs ID"},
      {{"/mnt/q", "branch-list", "extra"}, "unexpected argument \"extra\""},
      {{"/mnt/q", "snapshot-list", "--force"}, "snapshot-list takes no option \"--force\""},
      {{"/mnt/q", "branch-create", "0123", "--branch", "x"},
       "branch-create takes no option \"--branch\""},
      {{"/mnt/q", "snapshot-create", "--name"}, "option \"--name\" needs a value"},
      {{"/mnt/q", "snapshot-create", "--name", "a", "--name", "b"},
       "option \"--name\" given twice"},
      {{"/mnt/q", "snapshot-create", "--verbose"}, "unknown option \"--verbose\""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.arguments);
    // error() may be read only on a refusal, so an accepted row ends the test here.
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().with_causes(), c.message);
  }
}

}  // namespace
}  // namespace quorvelfs_ctl
