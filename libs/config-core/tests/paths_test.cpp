/*
 * Checks where the user, system and repository configuration files are looked up. The tests pass
 * in an Environment value, made of variables and an account home, instead of changing the process
 * environment, and read back a path, a reason and the warnings given. CollectedWarnings is the
 * sink that the lookups report rejected locations to. Its set remembers rejections between calls,
 * so a test that expects a warning needs a set that has not reported the same value yet.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config_core/paths.hpp"
#include "deep_toml.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using config_core::Environment;
using config_core::paths::discover_paths;
using config_core::paths::LocationSource;
using config_core::paths::RejectionWarnings;
using config_core::paths::resolve_user_config_path_with_reason;
using Kind = config_core::paths::UserConfigLocationReason::Kind;

// Rejection warnings of one test, collected instead of printed.
struct CollectedWarnings {
  std::vector<std::string> lines;
  // The callback holds this, so the collector has to stay where it was built; a moved one would
  // still write to the old object's lines.
  RejectionWarnings set{[this](std::string_view text) { lines.emplace_back(text); }};
};

using qv_testkit::write_file;

// The platform default for the home /home/u. Rows that fall back expect it, and so does the row
// that asks for platform by name.
const fs::path kPlatform = "/home/u/Library/Application Support/quorvel/config.toml";

// Sources are tried in order: a non-empty QV_HOME, then QV_USER_CONFIG_LOCATION, then the
// top-level key of the system file, then the platform default. Values are trimmed before they are
// judged, so xdg with spaces around it is accepted, but letter case matters and XDG is refused. A
// refused value gives the platform path with a warning, a system file that cannot be parsed gives
// it without one.
TEST(UserConfigLocation, Resolution) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> system_file;
    std::optional<fs::path> path;
    // Tells apart rows that end at the same path: naming platform in the variable gives kPlatform
    // with EnvironmentLocation, having no location set gives it with DefaultPlatform.
    Kind kind;
    const char* warning;  // nullptr: none
  };
  const std::vector<Case> cases = {
      {"QV_HOME wins over the location variable",
       {{"QV_HOME", "/opt/q"}, {"QV_USER_CONFIG_LOCATION", "xdg"}},
       std::nullopt,
       fs::path("/opt/q/config.toml"),
       Kind::QvHome,
       nullptr},
      {"an empty QV_HOME is ignored",
       {{"QV_HOME", ""}},
       std::nullopt,
       kPlatform,
       Kind::DefaultPlatform,
       nullptr},
      {"xdg with surrounding spaces",
       {{"QV_USER_CONFIG_LOCATION", "  xdg \t"}},
       std::nullopt,
       fs::path("/home/u/.config/quorvel/config.toml"),
       Kind::EnvironmentLocation,
       nullptr},
      {"an absolute XDG_CONFIG_HOME",
       {{"QV_USER_CONFIG_LOCATION", "xdg"}, {"XDG_CONFIG_HOME", "/x"}},
       std::nullopt,
       fs::path("/x/quorvel/config.toml"),
       Kind::EnvironmentLocation,
       nullptr},
      {"a relative XDG_CONFIG_HOME is not used",
       {{"QV_USER_CONFIG_LOCATION", "xdg"}, {"XDG_CONFIG_HOME", "rel"}},
       std::nullopt,
       fs::path("/home/u/.config/quorvel/config.toml"),
       Kind::EnvironmentLocation,
       nullptr},
      {"XDG in capitals is rejected",
       {{"QV_USER_CONFIG_LOCATION", "XDG"}},
       std::nullopt,
       kPlatform,
       Kind::RejectedLocation,
       "warning: user configuration file: default platform path; the value \"XDG\" from "
       "QV_USER_CONFIG_LOCATION was rejected (expected \"platform\", \"xdg\", \"~/...\" or an "
       "absolute path)\n"},
      {"a home-relative location",
       {{"QV_USER_CONFIG_LOCATION", "~/cfg/q.toml"}},
       std::nullopt,
       fs::path("/home/u/cfg/q.toml"),
       Kind::EnvironmentLocation,
       nullptr},
      {"a relative location is rejected",
       {{"QV_USER_CONFIG_LOCATION", "relative/q.toml"}},
       std::nullopt,
       kPlatform,
       Kind::RejectedLocation,
       "warning: user configuration file: default platform path; the value \"relative/q.toml\" "
       "from QV_USER_CONFIG_LOCATION was rejected (expected \"platform\", \"xdg\", \"~/...\" or "
       "an absolute path)\n"},
      {"the system file's top-level key",
       {},
       "user-config-location = \" /etc/q.toml \"\n",
       fs::path("/etc/q.toml"),
       Kind::SystemFileLocation,
       nullptr},
      {"a rejected value of the system file",
       {},
       "user-config-location = \"~/\"\n",
       kPlatform,
       Kind::RejectedLocation,
       "warning: user configuration file: default platform path; the value \"~/\" from "
       "user-config-location in the system file was rejected (expected \"platform\", \"xdg\", "
       "\"~/...\" or an absolute path)\n"},
      {"the key inside [general] is not honoured",
       {},
       "[general]\nuser-config-location = \"xdg\"\n",
       kPlatform,
       Kind::DefaultPlatform,
       nullptr},
      {"a broken system file, silently",
       {},
       "user-config-location = = \n",
       kPlatform,
       Kind::DefaultPlatform,
       nullptr},
      {"a system file too deep to read, silently",
       {},
       "user-config-location = \"xdg\"\n" + config_core_tests::deep_toml::hostile_key_line(),
       kPlatform,
       Kind::DefaultPlatform,
       nullptr},
      {"the environment variable before the system file",
       {{"QV_USER_CONFIG_LOCATION", "platform"}},
       "user-config-location = \"/etc/q.toml\"\n",
       kPlatform,
       Kind::EnvironmentLocation,
       nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // A new directory per row, so that no system file of an earlier row is found.
    qv_testkit::TempDir dir;
    const fs::path system = dir.path() / "system.toml";
    if (test.system_file)
      write_file(system, *test.system_file);
    Environment environment{test.variables, "/home/u"};
    // Added here because the rows leave HOME out. It equals the account home, so this table cannot
    // show which of the two was used; the user database test below does.
    environment.variables.emplace_back("HOME", "/home/u");
    CollectedWarnings warnings;
    const auto location = resolve_user_config_path_with_reason(system, environment, warnings.set);
    EXPECT_EQ(location.path, test.path);
    EXPECT_EQ(location.reason.kind, test.kind);
    // Compares the whole list, so an unexpected warning fails a row just as a missing one does.
    EXPECT_EQ(warnings.lines,
              test.warning ? std::vector<std::string>{test.warning} : std::vector<std::string>{});
  }
}

// The reasons are built by hand, without a lookup. The wording for RejectedLocation is checked
// through the full warnings in the table above.
TEST(UserConfigLocation, ReasonTexts) {
  using Reason = config_core::paths::UserConfigLocationReason;
  EXPECT_EQ((Reason{Kind::QvHome, {}, {}}).to_string(), "QV_HOME is set");
  EXPECT_EQ((Reason{Kind::EnvironmentLocation, "xdg", {}}).to_string(),
            "QV_USER_CONFIG_LOCATION = \"xdg\"");
  EXPECT_EQ((Reason{Kind::SystemFileLocation, "/a", {}}).to_string(),
            "user-config-location = \"/a\" in the system file");
  EXPECT_EQ((Reason{Kind::DefaultPlatform, {}, {}}).to_string(), "default platform path");
}

// Three calls share one set and give two warnings: the second value equals the first once its
// spaces are trimmed, so it is not reported again, while other is a new value.
TEST(UserConfigLocation, EachRejectionIsWarnedOnce) {
  CollectedWarnings warnings;
  const auto resolve = [&](std::string value) {
    const Environment environment{{{"HOME", "/home/u"}, {"QV_USER_CONFIG_LOCATION", value}}, {}};
    (void)resolve_user_config_path_with_reason("/nonexistent/system.toml", environment,
                                               warnings.set);
  };
  resolve("relative/q.toml");
  resolve(" relative/q.toml ");
  resolve("other");
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_NE(warnings.lines[0].find("\"relative/q.toml\""), std::string::npos);
  EXPECT_NE(warnings.lines[1].find("\"other\""), std::string::npos);
}

// A home that another user or the working directory could control never
// places the trusted user file: the user database decides, and without one
// there is no user file at all.
TEST(UserConfigLocation, UnusableHomeFallsBackToTheUserDatabase) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> variables;
    // The home that the user database gives; nullopt stands for an account without one.
    std::optional<std::string> account_home;
    std::optional<fs::path> user;
  };
  const fs::path from_database = "/db/home/Library/Application Support/quorvel/config.toml";
  // A HOME that is unset, empty, relative or not valid UTF-8 (the byte 0xff never occurs there) is
  // passed over for the account home. With neither, the user path stays empty, even for the
  // location ~/q.toml, as there is nothing to put in place of the tilde.
  const std::vector<Case> cases = {
      {"HOME unset", {}, "/db/home", from_database},
      {"HOME empty", {{"HOME", ""}}, "/db/home", from_database},
      {"HOME relative", {{"HOME", "work"}}, "/db/home", from_database},
      {"HOME not UTF-8", {{"HOME", "/h\xff"}}, "/db/home", from_database},
      {"no home anywhere", {{"HOME", ""}}, std::nullopt, std::nullopt},
      {"~/ without any home",
       {{"QV_USER_CONFIG_LOCATION", "~/q.toml"}},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    CollectedWarnings warnings;
    const auto paths =
        discover_paths(std::nullopt, Environment{test.variables, test.account_home}, warnings.set);
    EXPECT_EQ(paths.user, test.user);
  }
  // A default-built Paths has no user file. Asking for one to write must then fail, with an error
  // whose chain of causes names HOME.
  const config_core::paths::Paths homeless;
  ASSERT_FALSE(homeless.user_file_for_writing());
  EXPECT_NE(homeless.user_file_for_writing().error().with_causes().find("HOME"), std::string::npos);
}

TEST(DiscoverPaths, RepositoryFiles) {
  CollectedWarnings warnings;
  const Environment environment{{{"HOME", "/home/u"}}, {}};
  const auto paths = discover_paths(fs::path("/r"), environment, warnings.set);
  EXPECT_EQ(paths.system, fs::path("/Library/Application Support/quorvel/config.toml"));
  EXPECT_EQ(paths.repo, fs::path("/r/.agents/config.toml"));
  EXPECT_EQ(paths.repo_user, fs::path("/r/.agents/config.user.toml"));
  EXPECT_FALSE(paths.cli_config);
  // Without a repository root there is no repository file either.
  EXPECT_FALSE(discover_paths(std::nullopt, environment, warnings.set).repo);
}

}  // namespace
