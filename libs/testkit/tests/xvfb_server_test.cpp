// The private X server: a display of its own, ready when started, gone with
// nothing left behind when dropped.

#include "qv_testkit/xvfb_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "qv_testkit/process_census.hpp"

namespace {

// The inode of the socket at `path`, if there is one.
std::optional<ino_t> socket_inode(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return std::nullopt;
  return status.st_ino;
}

TEST(XvfbServer, ServesItsOwnDisplayUntilDropped) {
  auto started = qv_testkit::XvfbServer::start();
  if (!started)
    GTEST_SKIP() << started.error();
  auto second = qv_testkit::XvfbServer::start();
  ASSERT_TRUE(second) << second.error();

  const std::string display = (*started)->display();
  ASSERT_EQ(display.front(), ':');
  EXPECT_NE(display, (*second)->display()) << "each server picks a free number";
  const std::filesystem::path socket = "/tmp/.X11-unix/X" + display.substr(1);
  const std::optional<ino_t> served = socket_inode(socket);
  EXPECT_TRUE(served) << "ready to accept clients when started";
  const char* fonts = std::getenv("FONTCONFIG_FILE");
  ASSERT_NE(fonts, nullptr) << "the fonts are pinned";

  started->reset();
  second->reset();
  EXPECT_TRUE(qv_testkit::children_of_this_process().empty());
  // Tests beside this one start servers too, and one may take the freed
  // display number at once: only this server's own socket must be gone.
  EXPECT_NE(socket_inode(socket), served);
}

}  // namespace
