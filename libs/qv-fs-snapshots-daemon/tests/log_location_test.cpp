/*
 * Checks resolve_log_location with a table of rows, each pairing logging arguments and an
 * environment with the directory, file and two flags expected back. Environments are plain maps
 * handed over through a lookup function, so a row decides which variables that function reports as
 * set. One loop resolves the rows and compares all four results.
 */
#include <gtest/gtest.h>

#include <map>

#include "qv_fs_snapshots_daemon/program/log_location.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

EnvironmentLookup lookup(Environment values) {
  // The closure owns the map, so the lookup stays valid after the argument is gone.
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    // The map's transparent std::less<> lets find take the string_view without building a
    // std::string.
    const auto found = values.find(name);
    // Unset gives nullopt, which stays distinct from a variable set to an empty value.
    if (found == values.end())
      return std::nullopt;
    return found->second;
  };
}

TEST(LogLocation, RulesInOrder) {
  struct Case {
    std::string name;
    qv_logging::CliLoggingArgs logging;
    Environment environment;
    std::string directory;
    std::string file;
    // False in the rows that pass .log_dir, true in the others.
    bool create_directory;
    // True in the rows that pass .log_dir or .log_file; a directory from the environment alone
    // leaves it false.
    bool file_logging;
  };
  // All three are set at once so a row shows which wins: without .log_dir the result is /env-logs,
  // not a path under ann's home or /root.
  const Environment everything = {
      {"QV_FS_SNAPSHOTS_LOG_DIR", "/env-logs"}, {"SUDO_USER", "ann"}, {"HOME", "/root"}};
  const std::vector<Case> cases = {
      {"--log-dir wins and is not created",
       {.log_dir = "/opt/logs"},
       everything,
       "/opt/logs",
       "/opt/logs/qv-fs-snapshots-daemon.log",
       false,
       true},
      {"environment directory, console logging",
       {},
       everything,
       "/env-logs",
       "/env-logs/qv-fs-snapshots-daemon.log",
       true,
       false},
      {"empty environment value counts as set",
       {},
       {{"QV_FS_SNAPSHOTS_LOG_DIR", ""}},
       "",
       "qv-fs-snapshots-daemon.log",
       true,
       false},
      {"relative --log-file lies in the environment directory",
       {.log_file = "d.log"},
       everything,
       "/env-logs",
       "/env-logs/d.log",
       true,
       true},
      {"absolute --log-file is kept",
       {.log_dir = "/x", .log_file = "/y/d.log"},
       {},
       "/x",
       "/y/d.log",
       false,
       true},
      {"sudo user without a home variable",
       {},
       {{"SUDO_USER", "ann"}, {"HOME", "/var/root"}},
       "/Users/ann/Library/Logs/quorvel",
       "/Users/ann/Library/Logs/quorvel/qv-fs-snapshots-daemon.log",
       true,
       false},
      {"sudo user with a home variable",
       {},
       {{"SUDO_USER", "ann"}, {"HOME_ann", "/home/ann"}},
       "/home/ann/Library/Logs/quorvel",
       "/home/ann/Library/Logs/quorvel/qv-fs-snapshots-daemon.log",
       true,
       false},
      {"plain HOME",
       {},
       {{"HOME", "/home/bob"}},
       "/home/bob/Library/Logs/quorvel",
       "/home/bob/Library/Logs/quorvel/qv-fs-snapshots-daemon.log",
       true,
       false},
      {"no home at all: relative",
       {},
       {},
       "Library/Logs/quorvel",
       "Library/Logs/quorvel/qv-fs-snapshots-daemon.log",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogLocation location = resolve_log_location(c.logging, lookup(c.environment));
    EXPECT_EQ(location.directory, c.directory);
    EXPECT_EQ(location.file, c.file);
    EXPECT_EQ(location.create_directory, c.create_directory);
    EXPECT_EQ(location.file_logging, c.file_logging);
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
