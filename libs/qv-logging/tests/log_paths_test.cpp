// Standard log paths from a given environment.

#include "qv_logging/log_paths.hpp"

#include <gtest/gtest.h>

namespace qv_logging {
namespace {

constexpr std::string_view kDaemonName = "qv-fs-snapshots-daemon";

TEST(LogPaths, StandardPathJoinsHomeOnce) {
  EXPECT_EQ(standard_log_path({.home = "/Users/ann"}), "/Users/ann/Library/Logs/quorvel.log");
  EXPECT_EQ(standard_log_path({.home = "/Users/ann/"}), "/Users/ann/Library/Logs/quorvel.log");
}

TEST(LogPaths, EmptyHomeIsNoHome) {
  // The user database (or /tmp) stands in; never a path relative to the
  // working directory.
  EXPECT_TRUE(standard_log_path({.home = ""}).is_absolute());
}

TEST(LogPaths, ComponentPathFollowsOverrideAndInstance) {
  struct Case {
    std::string label;
    LoggingEnvironment environment;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", {.home = "/h"}, "/h/Library/Logs/qv-fs-snapshots-daemon.log"},
      {"instance",
       {.instance_name = "b", .home = "/h"},
       "/h/Library/Logs/qv-fs-snapshots-daemon-b.log"},
      {"empty instance",
       {.instance_name = "", .home = "/h"},
       "/h/Library/Logs/qv-fs-snapshots-daemon.log"},
      {"instance not UTF-8",
       {.instance_name = "\xff", .home = "/h"},
       "/h/Library/Logs/qv-fs-snapshots-daemon.log"},
      {"override", {.log_file = "/l/x.log", .instance_name = "b", .home = "/h"}, "/l/x.log"},
      {"empty override", {.log_file = "", .home = "/h"}, ""},
      {"override not UTF-8",
       {.log_file = "/l/\xff.log", .home = "/h"},
       "/h/Library/Logs/qv-fs-snapshots-daemon.log"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(standard_log_path_for_component(kDaemonName, c.environment), c.expected) << c.label;
}

}  // namespace
}  // namespace qv_logging
