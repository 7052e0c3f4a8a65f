// Start-up of the built qv-background program under a private Xvfb, as the
// user's session starts it: where the daemon's pid-file variable puts the
// instance lock and the application record, and the always-on choice the
// status item shows, from the configuration file and the option.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/program_fixture.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;

// The first line of `text` that starts with `prefix`.
std::optional<std::string> line_starting_with(const std::string& text, std::string_view prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix))
      return line;
  }
  return std::nullopt;
}

constexpr std::string_view kRecordDiagnostic = "qv-background could not remember the app location";
constexpr std::string_view kConfigurationDiagnostic =
    "qv-background could not read background.always-on-voice: ";

fs::perms permissions_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

class QvBackgroundProgramStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << "no private X server: " << started.error();
    server_ = std::move(*started);
  }

  [[nodiscard]] const std::string& display() const { return server_->display(); }

  std::unique_ptr<qv_testkit::XvfbServer> server_;
};

TEST_F(QvBackgroundProgramStartUp, ThePidFileVariablePlacesTheLockAndTheAppRecord) {
  struct Case {
    const char* name;
    // QV_DAEMON_PID_FILE, relative to the home; nothing: the home's QV_HOME.
    std::optional<std::string> pid_file;
    std::string app_binary;  // QV_BACKGROUND_APP_BIN
    // Where the lock and the record go, relative to the home.
    fs::path files_in;
    std::optional<std::string> earlier_record;
    std::string record;  // its content once the program runs
    std::optional<std::string> diagnostic;
  };
  const Case cases[] = {
      {"in missing directories", "x/y/server.pid", "/Applications/Quorvel.app", "x/y", std::nullopt,
       "/Applications/Quorvel.app", std::nullopt},
      // QV_HOME holds the daemon's default pid file.
      {"set but empty counts as unset", "", "/A.app", "qv", std::nullopt, "/A.app", std::nullopt},
      {"an app path that is not UTF-8", "x/y/server.pid", "/Qu\xff.app", "x/y", "/Before.app",
       "/Before.app",
       "qv-background could not remember the app location: app path is not valid UTF-8: "
       "/Qu\uFFFD.app"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramHome home;
    const fs::path files_in = home.dir.path() / test.files_in;
    const fs::path record = files_in / "qv-background-app-path";
    if (test.earlier_record) {
      fs::create_directories(files_in);
      std::ofstream(record) << *test.earlier_record;
    }
    std::vector<std::string> environment{"QV_BACKGROUND_APP_BIN=" + test.app_binary};
    if (test.pid_file)
      environment.push_back(
          "QV_DAEMON_PID_FILE=" +
          (test.pid_file->empty() ? "" : (home.dir.path() / *test.pid_file).string()));
    ProgramRun run(home, {}, display(), "placed", environment);
    ASSERT_TRUE(started_resident(home, run)) << run.errors();

    EXPECT_TRUE(lock_held(files_in / "qv-background.lock"));
    EXPECT_EQ(read_text_file(record), test.record);
    if (!test.earlier_record) {
      EXPECT_EQ(permissions_of(files_in), fs::perms::owner_all);
    }
    if (files_in != home.qv_home()) {
      EXPECT_FALSE(fs::exists(home.lock_path())) << "nothing in QV_HOME";
    }
    EXPECT_EQ(line_starting_with(run.errors(), kRecordDiagnostic), test.diagnostic);
    EXPECT_EQ(choose_quit(home), R"({"ok":true})");
    EXPECT_EQ(run.exit_status(), 0) << run.errors();
  }
}

// The menu's always-on entry, once the status item shows it.
struct AlwaysOnEntry {
  bool checked = false;
  bool enabled = false;
  friend bool operator==(const AlwaysOnEntry&, const AlwaysOnEntry&) = default;
};

std::optional<AlwaysOnEntry> latest_always_on_entry(const ProgramHome& home) {
  std::optional<AlwaysOnEntry> latest;
  for (const qv_json::Value& change : status_item_changes(home)) {
    const qv_json::Value* menu = change.find("menu");
    if (menu == nullptr || !menu->is_array())
      continue;
    for (const qv_json::Value& entry : menu->as_array()) {
      const qv_json::Value* id = entry.find("id");
      if (id != nullptr && id->is_string() && id->as_string() == "qv-background-always-on-voice")
        latest = AlwaysOnEntry{.checked = entry.find("checked")->as_bool(),
                               .enabled = entry.find("enabled")->as_bool()};
    }
  }
  return latest;
}

TEST_F(QvBackgroundProgramStartUp, AlwaysOnListeningFromTheConfigurationFileAndTheOption) {
  struct Case {
    const char* name;
    const char* user_file;  // QV_HOME/config.toml; nullptr: none
    std::vector<std::string> arguments;
    bool listening;
    bool file_reported;  // the configuration's diagnostic line
  };
  const Case cases[] = {
      {"the file says true", "[background]\nalways-on-voice = true\n", {}, true, false},
      {"the option overrides the file",
       "[background]\nalways-on-voice = true\n",
       {"--always-on-audio=false"},
       false,
       false},
      {"a broken file leaves the option", "[background\n", {"--always-on-audio"}, true, true},
      {"a broken file alone is off", "[background\n", {}, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramHome home;
    if (test.user_file != nullptr) {
      fs::create_directories(home.qv_home());
      std::ofstream(home.qv_home() / "config.toml") << test.user_file;
    }
    ProgramRun run(home, test.arguments, display(), "always-on");
    ASSERT_TRUE(started_resident(home, run)) << run.errors();

    std::optional<AlwaysOnEntry> entry;
    EXPECT_TRUE(qv_testkit::eventually(
        [&] { return (entry = latest_always_on_entry(home)).has_value(); }, kProgramHangGuard));
    // Nothing enforces the key from a more authoritative scope, so the
    // user may change it from the menu.
    EXPECT_EQ(entry, (AlwaysOnEntry{.checked = test.listening, .enabled = true}));
    const std::optional<std::string> reported =
        line_starting_with(run.errors(), kConfigurationDiagnostic);
    EXPECT_EQ(reported.has_value(), test.file_reported) << run.errors();
    if (reported) {
      EXPECT_NE(reported->find((home.qv_home() / "config.toml").string()), std::string::npos)
          << "the line names the file: " << *reported;
    }
    EXPECT_EQ(choose_quit(home), R"({"ok":true})");
    EXPECT_EQ(run.exit_status(), 0) << run.errors();
  }
}

}  // namespace
}  // namespace qv_background::testing
