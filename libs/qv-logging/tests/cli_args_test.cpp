// The logging options: their values, and where they send the records.

#include "qv_logging/cli_args.hpp"

#include <gtest/gtest.h>

#include "qv_logging/log_target.hpp"

namespace qv_logging {
namespace {

namespace fs = std::filesystem;

TEST(CliLogLevel, MapsToTheFacadeLevelOfTheSameName) {
  for (const auto& entry : kCliLogLevels) {
    EXPECT_EQ(qv_trace::parse_level(entry.name), facade_level(entry.value)) << entry.name;
    EXPECT_EQ(to_string(entry.value), entry.name);
    EXPECT_EQ(parse_cli_log_level(entry.name), entry.value);
  }
  // Matched exactly, as the command line spells them.
  EXPECT_EQ(parse_cli_log_level("INFO"), std::nullopt);
  EXPECT_EQ(parse_cli_log_format("json"), CliLogFormat::json);
  EXPECT_EQ(parse_cli_log_format("JSON"), std::nullopt);
}

TEST(LogTarget, FollowsTheOptionsThenTheEnvironment) {
  struct Case {
    std::string label;
    CliLoggingArgs args;
    ForceFile force_file;
    std::optional<std::string> log_file_variable;
    LogTarget expected;
  };
  const std::string standard = "/h/Library/Logs/qv-test.log";
  const Case cases[] = {
      {"nothing asks for a file", {}, ForceFile::no, std::nullopt, StandardError{}},
      {"QV_LOG_FILE present", {}, ForceFile::no, "/l/x.log", fs::path("/l/x.log")},
      {"QV_LOG_FILE not UTF-8", {}, ForceFile::no, "\xff", fs::path(standard)},
      {"forced", {}, ForceFile::yes, std::nullopt, fs::path(standard)},
      {"directory only",
       {.log_dir = "/tmp/d"},
       ForceFile::no,
       std::nullopt,
       fs::path("/tmp/d/qv-test.log")},
      {"absolute file wins over directory",
       {.log_dir = "/tmp/d", .log_file = "/var/log/x.log"},
       ForceFile::no,
       std::nullopt,
       fs::path("/var/log/x.log")},
      {"relative file inside directory",
       {.log_dir = "/tmp/d", .log_file = "x.log"},
       ForceFile::no,
       std::nullopt,
       fs::path("/tmp/d/x.log")},
      {"relative file alone",
       {.log_file = "x.log"},
       ForceFile::no,
       std::nullopt,
       fs::path("x.log")},
      {"empty file alone", {.log_file = ""}, ForceFile::no, std::nullopt, fs::path(standard)},
      {"root as file alone", {.log_file = "/"}, ForceFile::no, std::nullopt, fs::path(standard)},
      {"empty file with directory",
       {.log_dir = "/tmp/d", .log_file = ""},
       ForceFile::no,
       std::nullopt,
       fs::path("/tmp/d/")},
  };
  for (const Case& c : cases) {
    const LoggingEnvironment environment{.log_file = c.log_file_variable, .home = "/h"};
    EXPECT_EQ(choose_log_target(c.args, "qv-test", c.force_file, environment), c.expected)
        << c.label;
  }
}

}  // namespace
}  // namespace qv_logging
