// What the program prints on each stream, and its status, where no volume
// answers: its help, a command line that makes no sense, a directory that
// is no volume.

#include "quorvelfs_ctl/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvelfs_ctl/command_line.hpp"

namespace quorvelfs_ctl {
namespace {

using ::testing::StartsWith;

TEST(Client, HelpAndRefusedCommandLines) {
  struct Case {
    std::vector<std::string_view> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage(), ""},
      {{"/mnt/q", "branch-list", "-h"}, 0, usage(), ""},
      {{}, 2, "", "quorvelfs-ctl: no MOUNT given\n" + usage()},
      {{"/mnt/q", "branch-create"},
       2,
       "",
       "quorvelfs-ctl: branch-create needs SNAPSHOT\n" + usage()},
  };
  for (const Case& c : cases) {
    const Outcome outcome = answer(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.err;
    EXPECT_EQ(outcome.out, c.out) << c.err;
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(Client, ADirectoryThatIsNoVolumeFailsWithStatusOne) {
  const std::string mount = ::testing::TempDir();
  const std::vector<std::string_view> arguments = {mount, "snapshot-create"};
  const Outcome outcome = answer(arguments);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_THAT(outcome.err,
              StartsWith("quorvelfs-ctl: " + mount + " is not a mounted QuorvelFS volume: "));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(mount) / ".quorvelfs"));
}

}  // namespace
}  // namespace quorvelfs_ctl
