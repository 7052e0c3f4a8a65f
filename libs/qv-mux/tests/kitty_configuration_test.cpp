// The kitty backend's configuration check: which kitty.conf lines count as
// setting what the backend needs, and the report a person reads when they
// do not. "kitty --version" is a fake; the file is a real one under a
// private HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qv_mux/kitty.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::kitty::check_configuration;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_testkit::ScopedEnv;

class KittyConfiguration : public qv_mux_testing::FakeToolTest {
 protected:
  // The check asks for the version first, so a working kitty is the starting point and each test
  // varies only the file.
  KittyConfiguration() {
    fake_tool("kitty").on("--version", {.out = "kitty 0.26.5 created by its authors\n"});
  }

  // Replaces the whole file. The unnamed stream is closed at the end of its statement, so the text
  // is on disk before a check reads it.
  void write_config(const std::string& text) {
    fs::create_directories(config_path().parent_path());
    std::ofstream(config_path()) << text;
  }
  [[nodiscard]] fs::path config_path() const {
    return home_.path() / ".config" / "kitty" / "kitty.conf";
  }

  // Declared before home_env_, which takes its path from it. Members are destroyed in reverse
  // order, so the directory outlasts the setting that points to it.
  qv_testkit::TempDir home_{"qv-kitty-home"};
  ScopedEnv home_env_{"HOME", home_.path().string()};
};

constexpr const char* kComplete =
    "allow_remote_control yes\nlisten_on unix:/tmp/kitty-qv.sock\nenabled_layouts splits\n";

struct LineCase {
  std::string line;
  // The checks take no argument: each finds the file through HOME, which is why a case has to be
  // written to disk first.
  MuxResult<bool> (*check)();
  bool sets;
};

TEST_F(KittyConfiguration, ALineCountsOnlyWhenItsKeyAndValueSayWhatIsNeeded) {
  using namespace qv_mux::kitty;
  // Blanks, tabs and a carriage return around the words do not matter, but the key has to match as
  // a whole. The socket may carry a suffix, as in "-12345", yet must be the value itself and not
  // stand in the text after it. The layouts are a comma-separated list in which "splits" must be
  // an entry of its own: "vsplits" and "*" do not count.
  const LineCase cases[] = {
      {"  allow_remote_control yes  ", check_remote_control_from_config, true},
      {"allow_remote_control\tyes\r", check_remote_control_from_config, true},
      {"# allow_remote_control yes", check_remote_control_from_config, false},
      {"allow_remote_control socket-only", check_remote_control_from_config, false},
      // Both words in one line are not enough: the value is "no".
      {"allow_remote_control no # yes", check_remote_control_from_config, false},
      {"my_allow_remote_control yes", check_remote_control_from_config, false},
      {"listen_on unix:/tmp/kitty-qv.sock", check_listen_on_socket_from_config, true},
      {"listen_on unix:/tmp/kitty-qv.sock-12345", check_listen_on_socket_from_config, true},
      {"listen_on unix:/tmp/other.sock # unix:/tmp/kitty-qv.sock",
       check_listen_on_socket_from_config, false},
      {"enabled_layouts splits,stack", check_enable_layout_split_from_config, true},
      {"enabled_layouts tall, splits", check_enable_layout_split_from_config, true},
      {"enabled_layouts *", check_enable_layout_split_from_config, false},
      {"enabled_layouts vsplits", check_enable_layout_split_from_config, false},
  };
  for (const LineCase& c : cases) {
    // The setting comes second in the file, so a check that looked only at the first line would
    // fail. Every turn overwrites the file of the turn before.
    write_config("font_size 11\n" + c.line + "\n");
    // The result is compared with a plain bool, so a failed read does not pass for "not set".
    EXPECT_EQ(c.check(), c.sets) << c.line;
  }
}

TEST_F(KittyConfiguration, ACompleteFilePasses) {
  write_config(kComplete);
  EXPECT_EQ(check_configuration(), MuxResult<void>());
}

TEST_F(KittyConfiguration, AMissingFileReportsAllThreeSettingsInOrder) {
  // No file was written, so all three checks fail to read it. Each failure counts as a missing
  // setting and does not end the report early.
  const auto checked = check_configuration();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            MuxError::configuration_error(
                "Kitty configuration issues found:\n"
                "\n"
                "1. Remote control is disabled. Add 'allow_remote_control yes' to "
                "~/.config/kitty/kitty.conf\n"
                "2. Socket listening is not configured. Add 'listen_on unix:/tmp/kitty-qv.sock' "
                "to ~/.config/kitty/kitty.conf\n"
                "3. Layout splitting is disabled. Add 'enabled_layouts splits' to "
                "~/.config/kitty/kitty.conf\n"
                "\n"
                "Then restart kitty."));
  EXPECT_TRUE(logged("Kitty remote control is not enabled."));
}

TEST_F(KittyConfiguration, OneMissingSettingIsTheReportsOnlyItem) {
  write_config("allow_remote_control yes\nlisten_on unix:/tmp/kitty-qv.sock\n");
  const auto checked = check_configuration();
  ASSERT_FALSE(checked);
  // The items are numbered as they are found: layout splitting is 1 here, though it is 3 when all
  // the settings are missing.
  EXPECT_EQ(checked.error().to_string(),
            "configuration error: Kitty configuration issues found:\n\n1. Layout splitting is "
            "disabled. Add 'enabled_layouts splits' to ~/.config/kitty/kitty.conf\n\nThen "
            "restart kitty.");
}

TEST_F(KittyConfiguration, WithoutKittyTheFileIsNotLookedAt) {
  // Makes any attempt to read the file leave a trace in the log, which the last check looks for.
  ScopedEnv no_home("HOME", nullptr);
  // The queued reply is used ahead of the fixture's standing answer to "--version".
  fake_tool("kitty").then({.err = "kitty: broken\n", .exit_status = 1});
  EXPECT_EQ(
      check_configuration(),
      std::unexpected(MuxError::configuration_error("Kitty is not installed or not in PATH.")));
  // Its absence is the proof that the check stopped at the version. The last test of this file
  // shows that the same text does appear when the file is looked for.
  EXPECT_FALSE(
      logged("Error checking remote control from config: "
             "command failed: HOME environment variable not set"));
}

TEST_F(KittyConfiguration, AnUnreadableFileNamesItsPath) {
  fs::create_directories(config_path());  // a directory cannot be read as text
  const auto read = qv_mux::kitty::read_default_config();
  ASSERT_FALSE(read);
  // The path in the message tells the person which file to mend; only the system's reason after it
  // is left open.
  EXPECT_TRUE(read.error().to_string().starts_with(
      "command failed: Failed to read kitty config at " + config_path().string() + ": "))
      << read.error().to_string();
  // Without HOME there is no path to name, so the error is a different one.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(qv_mux::kitty::read_default_config(),
            std::unexpected(MuxError::command_failed("HOME environment variable not set")));
}

TEST_F(KittyConfiguration, AFailedReadCountsAsAMissingSetting) {
  ScopedEnv no_home("HOME", nullptr);
  const auto checked = check_configuration();
  ASSERT_FALSE(checked);
  // The number 3 shows that the two settings before it were reported too, although none of the
  // three could be read.
  EXPECT_TRUE(checked.error().to_string().contains("3. Layout splitting is disabled."));
  EXPECT_TRUE(
      logged("Error checking remote control from config: "
             "command failed: HOME environment variable not set"))
      << "the failed read is logged with its text";
}

}  // namespace
