// The private X server: a display of its own, ready when started, gone with
// nothing left behind when dropped.

#include "qv_testkit/xvfb_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv_testkit/process_census.hpp"

namespace {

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
  EXPECT_TRUE(std::filesystem::exists(socket)) << "ready to accept clients when started";
  const char* fonts = std::getenv("FONTCONFIG_FILE");
  ASSERT_NE(fonts, nullptr) << "the fonts are pinned";

  started->reset();
  second->reset();
  EXPECT_TRUE(qv_testkit::children_of_this_process().empty());
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
