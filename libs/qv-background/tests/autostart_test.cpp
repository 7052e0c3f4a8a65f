/*
 * Runs install and uninstall of the login registration against real files in a temporary home,
 * with the system's service tools replaced by fakes that record their calls. Each LoginItemTest
 * case runs once for launchd and once for systemd; the parameter sets the platform in `host_` and
 * the path that registration_of() expects. A test adjusts `host_` first, then calls run_install()
 * or run_uninstall() and compares the returned line, the files on disk and the recorded calls.
 * AutostartEngine is also used directly, to plant the older registration and to read back what was
 * registered.
 */
#include "qv_background/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qv_core/autostart/engine.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/scoped_current_dir.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_background::autostart {
namespace {

using qv_core::resident::autostart::AutostartEngine;
using qv_core::resident::autostart::system_command_runner;

// A file that cannot be opened reads as an empty string, so a search in the result simply finds
// nothing.
std::string read(const std::filesystem::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_program(const std::filesystem::path& path) {
  // An ofstream does not create missing directories and would fail without a word, so they are
  // made first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
}

// A temporary home with the running program inside it, and fake launchctl,
// systemctl and loginctl as the only tools on PATH. Runs once per branch.
class LoginItemTest : public ::testing::TestWithParam<Platform> {
 protected:
  LoginItemTest() {
    write_program(program_);
    host_.platform = GetParam();
    // The engines that the tests build directly are given the same user id, 501, so that they act
    // for the same user as `host_`.
    host_.uid = 501;
    // Replaceable on purpose: a test can assign another function to make the lookup fail. This one
    // reads `program_` from the fixture, so `host_` must not outlive it.
    host_.current_executable = [this]() -> std::expected<std::filesystem::path, std::error_code> {
      return program_;
    };
  }

  bool macos() const { return GetParam() == Platform::MacOs; }

  // Where the registration of `names` lives on this branch.
  std::filesystem::path registration_of(const AutostartNames& names) const {
    // launchd names the file after the label with ".plist" added, while systemd uses the unit name
    // as it is. Two sets of names therefore share a file only if these fields are equal.
    if (macos())
      return home_.path() / "Library" / "LaunchAgents" / (names.label + ".plist");
    return home_.path() / ".config" / "systemd" / "user" / names.unit_name;
  }

  // What the earlier release left behind.
  void install_legacy() const {
    // Only the names differ from a current registration; the program is the same one. Enabling it
    // goes through the fake tools and may leave recorded calls, which a test that counts calls has
    // to allow for.
    AutostartSpec spec = registration_spec(program_);
    spec.names = legacy_registration_names();
    const AutostartEngine legacy({home_.path(), {}, std::nullopt}, legacy_registration_names(),
                                 system_command_runner(), 501, GetParam());
    ASSERT_TRUE(legacy.enable(spec));
    ASSERT_TRUE(std::filesystem::exists(registration_of(legacy_registration_names())));
  }

  // The whole line is compared, path included, so a registration reported at another place fails
  // even when `change` is right.
  std::string installed_line(const std::string& change) const {
    return "qv-background install: " + change + " \u2014 autostart: enabled (" +
           registration_of(registration_names()).string() + ") [starts at login]";
  }

  // Every call that names the earlier release's launchd label or unit.
  std::size_t legacy_tool_calls() const {
    std::size_t count = 0;
    for (const qv_testkit::FakeTool* tool : {&launchctl_, &systemctl_}) {
      for (const auto& call : tool->calls()) {
        for (const std::string& arg : call.args()) {
          // "quorvel-tier1.service" matches and "quorvel-background.service" does not. The
          // temporary paths must stay free of this text too, or calls for the current registration
          // would be counted.
          if (arg.find("tier1") != std::string::npos) {
            ++count;
            // Leaves the argument loop, so a call that names the old registration in two arguments
            // still counts once.
            break;
          }
        }
      }
    }
    return count;
  }

  // The order of these members matters: `program_` is built from `home_`, the tool references
  // point into `bin_`, and PATH takes its directory. Destruction runs backwards, so the
  // environment is restored before the directories go.
  qv_testkit::TempDir home_{"qv-login-item"};
  std::filesystem::path program_ = home_.path() / "app" / "qv-background";
  qv_testkit::FakeBin bin_;
  qv_testkit::FakeTool& launchctl_ = bin_.add("launchctl");
  qv_testkit::FakeTool& systemctl_ = bin_.add("systemctl");
  qv_testkit::FakeTool& loginctl_ = bin_.add("loginctl");
  qv_testkit::ScopedEnv path_{"PATH", bin_.dir().string()};
  qv_testkit::ScopedEnv test_home_{"_QV_TEST_HOME", home_.path().string()};
  AutostartHost host_;
};

TEST_P(LoginItemTest, FirstInstallThenUnchanged) {
  const auto first = run_install(std::nullopt, host_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, installed_line("installed"));
  EXPECT_NE(read(registration_of(registration_names())).find(program_.string()), std::string::npos);

  const auto second = run_install(std::nullopt, host_);
  ASSERT_TRUE(second) << second.error().message();
  // A second install with the same program reports "unchanged", so it is harmless to repeat.
  EXPECT_EQ(*second, installed_line("unchanged"));
}

TEST_P(LoginItemTest, InstallRemovesTheLegacyRegistration) {
  install_legacy();
  const auto line = run_install(std::nullopt, host_);
  ASSERT_TRUE(line) << line.error().message();
  // The old registration does not count as an existing one: the line says "installed", as on a
  // first install.
  EXPECT_EQ(*line, installed_line("installed"));
  EXPECT_FALSE(std::filesystem::exists(registration_of(legacy_registration_names())));
  EXPECT_TRUE(std::filesystem::exists(registration_of(registration_names())));
}

// One uninstall clears both names and reports them in a single line. The install in between has
// already removed the old file, so the last check shows that it does not come back.
TEST_P(LoginItemTest, UninstallRemovesBothRegistrations) {
  install_legacy();
  ASSERT_TRUE(run_install(std::nullopt, host_));
  const auto removed = run_uninstall(host_);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, "qv-background uninstall: uninstalled \u2014 autostart: disabled");
  EXPECT_FALSE(std::filesystem::exists(registration_of(registration_names())));
  EXPECT_FALSE(std::filesystem::exists(registration_of(legacy_registration_names())));
}

TEST_P(LoginItemTest, UninstallWithNothingRegistered) {
  const auto removed = run_uninstall(host_);
  ASSERT_TRUE(removed) << removed.error().message();
  // Having nothing to remove is a success with its own wording, not an error.
  EXPECT_EQ(*removed, "qv-background uninstall: already-absent \u2014 autostart: disabled");
}

TEST_P(LoginItemTest, EngineFailureLeavesTheLegacyRegistrationAlone) {
  install_legacy();
  // Taken before the install under test, because planting the old registration may itself have
  // called the tools. Only the difference matters in the last check.
  const std::size_t legacy_calls = legacy_tool_calls();
  // The tools start failing only now, since install_legacy() needs its own enable to succeed.
  for (qv_testkit::FakeTool* tool : {&launchctl_, &systemctl_, &loginctl_})
    tool->otherwise({.err = "Input/output error\n", .exit_status = 5});
  // The engine steps past failing tools, so its failure is provoked where it
  // cannot step past: a directory in place of the registration file.
  std::filesystem::create_directories(registration_of(registration_names()));

  const auto line = run_install(std::nullopt, host_);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().message().find(registration_of(registration_names()).string()),
            std::string::npos)
      << line.error().message();
  EXPECT_TRUE(std::filesystem::exists(registration_of(legacy_registration_names())));
  // No further call for the old names means that their removal is tried only after the new
  // registration has succeeded. Otherwise a failed install would leave the user with no autostart
  // at all.
  EXPECT_EQ(legacy_tool_calls(), legacy_calls);
}

TEST_P(LoginItemTest, NoHomeChangesNothing) {
  host_.resolve_paths = []() -> std::expected<AutostartPaths, Failure> {
    return std::unexpected(Failure("could not resolve the real user home directory"));
  };
  // Both commands run before the loop body, install first, so the checks after the loop cover the
  // two together.
  for (const auto& line : {run_install(std::nullopt, host_), run_uninstall(host_)}) {
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(), "could not resolve the real user home directory");
  }
  EXPECT_TRUE(launchctl_.calls().empty());
  EXPECT_TRUE(systemctl_.calls().empty());
  // Neither platform's top directory may appear: the failure has to come before anything is
  // created on disk.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Library"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config"));
}

TEST_P(LoginItemTest, UnresolvableExecutable) {
  host_.current_executable = []() -> std::expected<std::filesystem::path, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  };
  // Uninstall needs the running program's path as well, so it fails in the same way as install.
  for (const auto& line : {run_install(std::nullopt, host_), run_uninstall(host_)}) {
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(), "failed to resolve the current executable");
    // The system's reason is kept apart from the message as a cause, with the error number in its
    // text: ENOENT is 2 on both platforms.
    EXPECT_EQ(line.error().causes(),
              std::vector<std::string>{"No such file or directory (os error 2)"});
  }
}

TEST_P(LoginItemTest, BinaryRelativeIsRegisteredAbsolute) {
  // The relative path below is resolved from here: "app/qv-background" under the temporary home is
  // exactly `program_`, which is what the status must show.
  const qv_testkit::ScopedCurrentDir inside(home_.path());
  const auto line = run_install("app/qv-background", host_);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, installed_line("installed"));
  // A separate engine reads the registration back, so the check does not rest on what
  // run_install() said about itself.
  const AutostartEngine current({home_.path(), {}, std::nullopt}, registration_names(),
                                system_command_runner(), 501, GetParam());
  EXPECT_EQ(current.status(registration_spec(program_)).program, program_.string());
}

TEST_P(LoginItemTest, BinaryNamingAnotherProgramIsRegisteredAsGiven) {
  // Same file name as the running program but another directory, so a comparison by name alone
  // would take the two for one.
  const std::filesystem::path other = home_.path() / "elsewhere" / "qv-background";
  write_program(other);
  const auto line = run_install(other.string(), host_);
  ASSERT_TRUE(line) << line.error().message();
  const AutostartEngine current({home_.path(), {}, std::nullopt}, registration_names(),
                                system_command_runner(), 501, GetParam());
  EXPECT_EQ(current.status(registration_spec(other)).program, other.string());
  // Uninstall describes the registration through the running program, and
  // still removes it.
  const auto removed = run_uninstall(host_);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, "qv-background uninstall: uninstalled \u2014 autostart: disabled");
}

// The last argument names the variants, which gives test names ending in "/launchd" and "/systemd"
// instead of "/0" and "/1".
INSTANTIATE_TEST_SUITE_P(Branches, LoginItemTest,
                         ::testing::Values(Platform::MacOs, Platform::Linux),
                         [](const ::testing::TestParamInfo<Platform>& info) {
                           return info.param == Platform::MacOs ? "launchd" : "systemd";
                         });

TEST(LoginItemNames, CurrentAndLegacyDiffer) {
  const AutostartNames current = registration_names();
  const AutostartNames legacy = legacy_registration_names();
  // The label decides the launchd file name. Were the two equal, clearing the old registration
  // during an install would delete the new one.
  EXPECT_NE(current.label, legacy.label);
  EXPECT_EQ(current.run_value_name, "Quorvel Background Process");
  EXPECT_EQ(current.description, "Quorvel background process");
  EXPECT_EQ(current.unit_name, "quorvel-background.service");
  EXPECT_EQ(legacy.run_value_name, "Quorvel Tier1");
  EXPECT_EQ(legacy.description, "Quorvel Tier-1 launcher");
  EXPECT_EQ(legacy.unit_name, "quorvel-tier1.service");
}

// The empty path must come back empty and not be joined to the current directory, which would turn
// it into the path of a directory.
TEST(InstallProgram, AbsoluteAndEmptyPathsAreKeptAsGiven) {
  EXPECT_EQ(install_program("/opt/q/qv-background").value(), "/opt/q/qv-background");
  EXPECT_EQ(install_program("").value(), "");
}

}  // namespace
}  // namespace qv_background::autostart
