/*
 * Drives the engine on macOS, where a registration is a property list in Library/LaunchAgents
 * under the temporary home and launchctl is a fake. Tests either let enable() write the list or
 * place an edited one with write_plist(), then compare status(), the file and the recorded
 * launchctl calls. The file decides whether a registration exists; launchctl's answers can add
 * that the label is disabled or how the last run ended, but its failure does not make enable()
 * fail.
 */
#include <gmock/gmock.h>

#include "engine_fixture.hpp"
#include "qv_core/autostart/launchd.hpp"

namespace qv_core::resident::autostart {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;

class MacOsEngineTest : public EngineTest {
 protected:
  std::filesystem::path plist_path() const {
    return home_.path() / "Library" / "LaunchAgents" / "dev.quorvel.background.plist";
  }
  void write_plist(const std::string& text) const {
    std::filesystem::create_directories(plist_path().parent_path());
    std::ofstream(plist_path()) << text;
  }
  // launchctl calls that change something (status queries left out).
  std::vector<Args> launchctl_changes() const {
    std::vector<Args> changes;
    for (auto& args : calls_of(launchctl_)) {
      // launchctl takes its verb first, so index 0 is compared here; at() throws on a call without
      // arguments.
      if (args.at(0) != "print" && args.at(0) != "print-disabled")
        changes.push_back(args);
    }
    return changes;
  }

  // launchd's name for the job: the gui domain of the user, with kUid as its number, then the
  // label. It has to follow a change of either one, as plist_path() has to follow the label.
  const std::string target_ = "gui/501/dev.quorvel.background";
};

TEST_F(MacOsEngineTest, InstallUnchangedRewrittenUninstalledAlreadyAbsent) {
  const AutostartEngine e = engine(Platform::MacOs);
  EXPECT_EQ(e.status(spec()).summary(), "autostart: disabled");

  const auto installed = e.enable(spec());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->change, AutostartChange::Installed);
  EXPECT_EQ(installed->status.summary(),
            "autostart: enabled (" + plist_path().string() + ") [starts at login]");
  EXPECT_EQ(installed->status.program, program_.string());
  EXPECT_FALSE(installed->status.stale);
  EXPECT_EQ(read(plist_path()), render_macos_launchd_plist(spec()).value());
  // enable goes first because launchd does not bootstrap a label that is marked disabled.
  EXPECT_THAT(
      launchctl_changes(),
      ElementsAre(Args{"enable", target_}, Args{"bootstrap", "gui/501", plist_path().string()}));

  EXPECT_EQ(e.enable(spec())->change, AutostartChange::Unchanged);
  // status() just reports the difference; the file keeps --serve until the next enable() rewrites
  // it.
  EXPECT_TRUE(e.status(spec({"--other"})).stale);
  EXPECT_EQ(e.enable(spec({"--other"}))->change, AutostartChange::Rewritten);

  // The file now holds --other while this spec asks for --serve, so removal does not depend on the
  // two matching.
  const auto removed = e.disable(spec());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->change, AutostartChange::Uninstalled);
  EXPECT_EQ(removed->status.summary(), "autostart: disabled");
  EXPECT_FALSE(std::filesystem::exists(plist_path()));
  EXPECT_EQ(launchctl_changes().back(), (Args{"bootout", target_}));
  EXPECT_EQ(e.disable(spec())->change, AutostartChange::AlreadyAbsent);
}

TEST_F(MacOsEngineTest, FailingLaunchctlNeverFailsEnable) {
  // No other rule is set, so the status queries fail along with enable and bootstrap. The list on
  // disk is enough for the next login, so the result is still Installed and Enabled; the failed
  // query for disabled labels leaves one note.
  launchctl_.otherwise({.err = "Bootstrap failed: 5: Input/output error\n", .exit_status = 5});
  const auto installed = engine(Platform::MacOs).enable(spec());
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->change, AutostartChange::Installed);
  EXPECT_THAT(installed->status.notes,
              ElementsAre("could not ask launchd whether this label is disabled; reporting the "
                          "LaunchAgent on disk, which is what launchd loads at login"));
  EXPECT_EQ(installed->status.state, AutostartState::Enabled);
}

TEST_F(MacOsEngineTest, ManagedByAnotherInstallerIsLeftAlone) {
  AutostartSpec managed = spec();
  // The spaces around the name are trimmed, so status reports "brew".
  managed.environment = {{"QV_STARTUP_SERVICE_MANAGER", " brew "}};
  const std::string plist = render_macos_launchd_plist(managed).value();
  write_plist(plist);
  const AutostartEngine e = engine(Platform::MacOs);

  const AutostartStatus status = e.status(spec({"--different"}));
  EXPECT_EQ(status.managed_by, "brew");
  // The arguments differ from the registered ones, but another installer's registration is not
  // measured against this spec.
  EXPECT_FALSE(status.stale);
  EXPECT_EQ(status.summary(), "autostart: enabled (" + plist_path().string() +
                                  ") [starts at login] [managed by brew]");
  EXPECT_EQ(e.enable(spec())->change, AutostartChange::ManagedElsewhere);
  EXPECT_EQ(e.disable(spec())->change, AutostartChange::ManagedElsewhere);
  EXPECT_EQ(read(plist_path()), plist);
  // enable() merely starts the job that is already registered, without a bootstrap, and disable()
  // adds no bootout.
  EXPECT_THAT(launchctl_changes(), ElementsAre(Args{"kickstart", target_}));
}

TEST_F(MacOsEngineTest, BlankManagerIsNotAManager) {
  AutostartSpec blank = spec();
  blank.environment = {{"QV_STARTUP_SERVICE_MANAGER", "   "}};
  write_plist(render_macos_launchd_plist(blank).value());
  const AutostartStatus status = engine(Platform::MacOs).status(spec());
  // Nothing is left of the value after trimming, so the registration counts as the engine's own
  // and is compared with the wanted spec.
  EXPECT_EQ(status.managed_by, std::nullopt);
  EXPECT_TRUE(status.stale);  // the registered environment differs from the requested one
}

TEST_F(MacOsEngineTest, RunAtLoadDecidesWhetherLaunchdStartsIt) {
  const std::string rendered = render_macos_launchd_plist(spec()).value();
  const std::string note =
      "the registration is present but does not set RunAtLoad, so launchd will not start it at "
      "login";
  const struct {
    std::string replacement;
    AutostartState state;
  } cases[] = {
      {"<key>RunAtLoad</key>\n\t<true/>", AutostartState::Enabled},
      {"<key>RunAtLoad</key>\n\t<true />", AutostartState::Enabled},
      {"<key>RunAtLoad</key>\n\t<false/>", AutostartState::Disabled},
      {"", AutostartState::Disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    std::string plist = rendered;
    // Relies on the renderer writing the key, a newline, a tab and <true/> exactly so, since the
    // length to cut comes from that literal. If the key were absent, find() would return npos and
    // replace() would throw.
    plist.replace(plist.find("<key>RunAtLoad</key>"),
                  std::string_view("<key>RunAtLoad</key>\n\t<true/>").size(), c.replacement);
    write_plist(plist);
    const AutostartStatus status = engine(Platform::MacOs).status(spec());
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.starts_at.has_value(), c.state == AutostartState::Enabled);
    // The bool converts to the expected count: one note when disabled, none when enabled.
    EXPECT_EQ(std::ranges::count(status.notes, note), c.state == AutostartState::Disabled);
  }
}

TEST_F(MacOsEngineTest, LaunchdDisabledLabelAndFailedLastRun) {
  write_plist(render_macos_launchd_plist(spec()).value());
  // The list on disk sets RunAtLoad and would count as Enabled by itself; launchd's own record for
  // the label has to win over it.
  launchctl_.on("print-disabled gui/501",
                {.out = "disabled services = {\n\t\"dev.quorvel.background\" => disabled\n}\n"});
  // From "78: EX_CONFIG" just the number is kept, while the state keeps its space, as in "not
  // running". launchctl prints no counterpart to systemd's result, so that field stays empty.
  launchctl_.on("print " + target_,
                {.out = "gui/501/dev.quorvel.background = {\n\tstate = not running\n"
                        "\tlast exit code = 78: EX_CONFIG\n}\n"});
  const AutostartStatus status = engine(Platform::MacOs).status(spec());
  EXPECT_EQ(status.state, AutostartState::Disabled);
  EXPECT_EQ(status.last_run, (ServiceRun{"not running", std::nullopt, 78, true}));
  EXPECT_THAT(status.notes,
              ElementsAre("launchd has dev.quorvel.background disabled for this user; "
                          "`launchctl enable gui/501/dev.quorvel.background` would re-enable it",
                          "the startup service's last run failed (state: not running, exit "
                          "status 78); its log is in the daemon log"));
}

TEST_F(MacOsEngineTest, UnwritableLaunchAgentsDirectoryFailsEnable) {
  // With a regular file in this place the directory below it cannot be created, even by root,
  // which permission bits alone would not ensure.
  std::ofstream(home_.path() / "Library") << "a file where a directory should be";
  const auto enabled = engine(Platform::MacOs).enable(spec());
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(),
            "create " + (home_.path() / "Library" / "LaunchAgents").string());
  // Just the presence of a system error is checked; its number is left open.
  EXPECT_THAT(enabled.error().causes(), ElementsAre(::testing::HasSubstr("(os error ")));
}

// Not a registration, and no reason to throw: status reads it as absent and
// enable reports the failed write.
TEST_F(MacOsEngineTest, DirectoryInPlaceOfThePropertyListFailsEnable) {
  // The parent directory gets created too, so enable() passes the step that fails in the test
  // above and gets as far as writing. Opening a directory for writing gives EISDIR, which is 21.
  std::filesystem::create_directories(plist_path());
  const AutostartEngine e = engine(Platform::MacOs);
  EXPECT_EQ(e.status(spec()).summary(), "autostart: disabled");
  const auto enabled = e.enable(spec());
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "write " + plist_path().string());
  EXPECT_THAT(enabled.error().causes(), ElementsAre("Is a directory (os error 21)"));
}

}  // namespace
}  // namespace qv_core::resident::autostart
