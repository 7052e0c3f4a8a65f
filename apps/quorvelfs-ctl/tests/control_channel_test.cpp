// How a request finds the volume it is for, and its refusal where there is none.

#include "quorvelfs_ctl/control_channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvelfs_ctl {
namespace {

using ::testing::HasSubstr;

// A plain directory is refused on both channels before anything is written
// or set there; the failure names the directory, then the call that found
// no control file and its path.
TEST(ControlChannel, ADirectoryWithoutAControlFileIsNoVolume) {
  const std::filesystem::path mount = ::testing::TempDir();
  for (const Channel channel : {Channel::control_file, Channel::control_attribute}) {
    const auto answered = exchange(*qv_platform::posix_host_calls(), mount, channel, "request");
    ASSERT_FALSE(answered.has_value());
    const std::vector<std::string>& chain = answered.error().chain();
    ASSERT_EQ(chain.size(), 2u) << answered.error();
    EXPECT_EQ(chain[0], mount.string() + " is not a mounted QuorvelFS volume");
    EXPECT_THAT(chain[1], HasSubstr((mount / kControlFile).string()));
    EXPECT_THAT(chain[1], HasSubstr("No such file or directory"));
  }
  EXPECT_FALSE(std::filesystem::exists(mount / ".quorvelfs"));
}

}  // namespace
}  // namespace quorvelfs_ctl
