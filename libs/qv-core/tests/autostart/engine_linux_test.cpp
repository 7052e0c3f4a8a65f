/*
 * Drives the engine on Linux, where a registration is a systemd user unit on disk plus a symlink
 * in default.target.wants, and where systemctl and loginctl are fakes with scripted answers. Some
 * tests let enable() and disable() create and remove the files; others place rendered unit text
 * with write_unit() and then see what status() makes of the files and answers together. The
 * recorded systemctl calls, with the queries filtered out, show what the engine tried to change
 * and in which order.
 */
#include <gmock/gmock.h>

#include "engine_fixture.hpp"
#include "qv_core/autostart/systemd.hpp"

namespace qv_core::resident::autostart {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

// Must match the engine's note word for word. The 501 at the end is the fixture's kUid, so the two
// have to change together.
constexpr std::string_view kLingerNote =
    "User lingering is disabled, so Quorvel starts when you log in rather than when the "
    "computer boots, and stops when you log out. To start it at boot instead, ask your system "
    "administrator to enable lingering for your user \u2014 it is a system-level policy change, "
    "so Quorvel will not make it for you:\n    loginctl enable-linger 501";

// Gives the fakes default answers of no lingering and an enabled unit, so a test that scripts
// nothing else sees a registered unit as starting at login. The base class has already created the
// fakes when this constructor body runs.
class LinuxEngineTest : public EngineTest {
 protected:
  LinuxEngineTest() {
    loginctl_.on("show-user 501 --property=Linger", {.out = "Linger=no\n"});
    systemctl_.on("--user is-enabled *", {.out = "enabled\n"});
  }

  // engine() passes no XDG config directory, so the unit directory is the default one under the
  // temporary home.
  fs::path unit_dir() const { return home_.path() / ".config" / "systemd" / "user"; }
  fs::path unit_path() const { return unit_dir() / "quorvel-background.service"; }
  // systemd starts the unit at login because of this link; the unit file alone is not enough.
  fs::path link_path() const {
    return unit_dir() / "default.target.wants" / "quorvel-background.service";
  }
  // Replaces the whole file and creates missing parent directories, so a test can call it again
  // for the same path to try another text.
  void write_unit(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Covers the calls recorded since the fixture was built, not just those of the latest step. The
  // verb is at index 1 because --user comes first, and at() throws if a call has fewer than two
  // arguments.
  std::vector<Args> systemctl_changes() const {
    std::vector<Args> changes;
    for (auto& args : calls_of(systemctl_)) {
      if (args.at(1) != "is-enabled" && args.at(1) != "show")
        changes.push_back(args);
    }
    return changes;
  }
};

TEST_F(LinuxEngineTest, InstallUnchangedRelinkUninstallAlreadyAbsent) {
  const AutostartEngine e = engine(Platform::Linux);
  EXPECT_EQ(e.registration_id(), unit_path().string());

  const auto installed = e.enable(spec());
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->change, AutostartChange::Installed);
  EXPECT_EQ(read(unit_path()), render_linux_systemd_unit(spec()).value());
  EXPECT_EQ(fs::read_symlink(link_path()), unit_path());
  const AutostartStatus& status = installed->status;
  EXPECT_EQ(status.summary(),
            "autostart: enabled (" + unit_path().string() + ") [starts at login]");
  EXPECT_EQ(status.linger, LingerState::Disabled);
  EXPECT_THAT(status.notes, ElementsAre(kLingerNote));
  EXPECT_EQ(status.program, program_.string());
  EXPECT_FALSE(status.stale);
  // No "enable" call appears, and the fake creates no files, so the link checked above is made by
  // the engine itself. daemon-reload precedes start because systemd has to read the new unit file
  // before it can start it; the start follows from start_now in spec().
  EXPECT_THAT(systemctl_changes(),
              ElementsAre(Args{"--user", "daemon-reload"},
                          Args{"--user", "start", "quorvel-background.service"}));

  EXPECT_EQ(e.enable(spec())->change, AutostartChange::Unchanged);
  // The unit file stays as it was and the fake still answers "enabled", so Rewritten shows that
  // enable() looks at the link on disk as well as at the unit text.
  fs::remove(link_path());
  EXPECT_EQ(e.enable(spec())->change, AutostartChange::Rewritten);
  EXPECT_TRUE(fs::is_symlink(link_path()));

  const auto removed = e.disable(spec());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->change, AutostartChange::Uninstalled);
  EXPECT_EQ(removed->status.summary(), "autostart: disabled");
  EXPECT_FALSE(fs::exists(unit_path()));
  EXPECT_FALSE(fs::is_symlink(link_path()));
  // The list also holds the calls of the earlier enable() steps, so just the last two are
  // compared: the service is stopped, then a reload lets systemd drop the deleted unit.
  const std::vector<Args> changes = systemctl_changes();
  EXPECT_THAT(std::vector<Args>(changes.end() - 2, changes.end()),
              ElementsAre(Args{"--user", "stop", "quorvel-background.service"},
                          Args{"--user", "daemon-reload"}));
  // Disabling when nothing is registered succeeds with a change of its own; it is not an error.
  EXPECT_EQ(e.disable(spec())->change, AutostartChange::AlreadyAbsent);
}

// Lingering keeps a user's systemd instance running from boot on, so it decides between Boot and
// Login. Only a clear "Linger=yes" gives Boot; a missing property or a failed loginctl counts as
// Login, with linger Unknown and a note saying that this is an assumption.
TEST_F(LinuxEngineTest, LingerDecidesWhenItStarts) {
  write_unit(unit_path(), render_linux_systemd_unit(spec()).value());
  fs::create_directories(link_path().parent_path());
  fs::create_symlink(unit_path(), link_path());
  const struct {
    qv_testkit::Reply reply;
    LingerState linger;
    StartsAt starts_at;
    std::vector<std::string> notes;
  } cases[] = {
      {{.out = "Linger=yes\n"}, LingerState::Enabled, StartsAt::Boot, {}},
      {{.out = "Linger=no\n"}, LingerState::Disabled, StartsAt::Login, {std::string(kLingerNote)}},
      {{.out = "Other=1\n"},
       LingerState::Unknown,
       StartsAt::Login,
       {"loginctl did not report a Linger property; assuming Quorvel starts at login rather "
        "than at boot"}},
      {{.err = "Failed to get user: No such user\n", .exit_status = 1},
       LingerState::Unknown,
       StartsAt::Login,
       {"could not ask loginctl whether lingering is enabled; assuming Quorvel starts at login "
        "rather than at boot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.linger));
    // This reply has to take the place of the constructor's "Linger=no" rule, or the first case
    // could not come out as Boot.
    loginctl_.then(c.reply);
    const AutostartStatus status = engine(Platform::Linux).status(spec());
    EXPECT_EQ(status.linger, c.linger);
    EXPECT_EQ(status.starts_at, c.starts_at);
    EXPECT_EQ(status.notes, c.notes);
  }
}

// The missing link makes it visible which source was used. "static" gives Enabled, so the answer
// was believed; "linked-runtime" gives Disabled without a note, so it is a known answer as well.
// "generated" is not known and a blank line is no answer, so both fall back to the link, find none
// and give Disabled with a note.
TEST_F(LinuxEngineTest, IsEnabledAnswersAndTheLinkFallback) {
  write_unit(unit_path(), render_linux_systemd_unit(spec()).value());  // not linked
  const std::string fallback =
      "; falling back to the default.target.wants symlink, which is what systemd reads at login";
  const struct {
    std::string answer;
    AutostartState state;
    std::vector<std::string> notes;
  } cases[] = {
      {"static\n", AutostartState::Enabled, {}},
      {"linked-runtime\n", AutostartState::Disabled, {}},
      {"generated\n",
       AutostartState::Disabled,
       {"systemctl --user is-enabled answered \"generated\"" + fallback}},
      {"  \n",
       AutostartState::Disabled,
       {"systemd did not answer whether this unit is enabled; reporting the "
        "default.target.wants symlink, which is what systemd reads at login"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Earlier rules win, so each case gets fresh tools; the exit code of
    // is-enabled is not looked at.
    qv_testkit::FakeBin bin;
    // With lingering on, status() adds no lingering note, so the notes compared below come from
    // is-enabled alone.
    bin.add("loginctl").otherwise({.out = "Linger=yes\n"});
    bin.add("systemctl").on("--user is-enabled *", {.out = c.answer, .exit_status = 1});
    qv_testkit::ScopedEnv path("PATH", bin.dir().string());
    const AutostartStatus status = engine(Platform::Linux).status(spec());
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.notes, c.notes);
  }
}

TEST_F(LinuxEngineTest, MissingSystemctlFallsBackToTheLink) {
  write_unit(unit_path(), render_linux_systemd_unit(spec()).value());
  fs::create_directories(link_path().parent_path());
  fs::create_symlink(unit_path(), link_path());
  // PATH holds just the fakes, so with this file gone the command cannot be executed at all (os
  // error 2). The state then comes from the link, and last_run stays empty because "systemctl
  // show" cannot run either.
  fs::remove(systemctl_.path());
  const AutostartStatus status = engine(Platform::Linux).status(spec());
  EXPECT_EQ(status.state, AutostartState::Enabled);
  EXPECT_EQ(status.last_run, std::nullopt);
  EXPECT_THAT(status.notes,
              ElementsAre(std::string(kLingerNote),
                          "could not ask systemd about this unit (failed to execute systemctl "
                          "--user is-enabled quorvel-background.service: No such file or "
                          "directory (os error 2)); reporting the default.target.wants symlink, "
                          "which is what systemd reads at login"));
}

TEST_F(LinuxEngineTest, UnitInASystemDirectoryIsManagedThere) {
  const qv_testkit::TempDir system_dir;
  write_unit(system_dir.path() / "quorvel-background.service",
             render_linux_systemd_unit(spec({"--other"})).value());
  // The first directory does not exist, so the search has to pass over it and find the unit in the
  // second.
  const AutostartEngine e = engine(Platform::Linux, {home_.path() / "empty", system_dir.path()});
  const AutostartStatus status = e.status(spec());
  EXPECT_EQ(status.registration_id, (system_dir.path() / "quorvel-background.service").string());
  EXPECT_EQ(status.managed_by, "the system-wide unit directory " + system_dir.path().string());
  // The unit was rendered with --other and would differ from spec(), but a registration managed
  // elsewhere is not judged for staleness.
  EXPECT_FALSE(status.stale);
  EXPECT_THAT(status.summary(), ::testing::EndsWith("[starts at login] [managed by the "
                                                    "system-wide unit directory " +
                                                    system_dir.path().string() + "]"));
  EXPECT_EQ(e.enable(spec())->change, AutostartChange::ManagedElsewhere);
  EXPECT_EQ(e.disable(spec())->change, AutostartChange::ManagedElsewhere);
  EXPECT_FALSE(fs::exists(unit_path()));
  // enable() still starts the service that the system unit provides, but there is no reload, as no
  // file was written, and disable() does not stop it.
  EXPECT_THAT(systemctl_changes(),
              ElementsAre(Args{"--user", "start", "quorvel-background.service"}));
}

TEST_F(LinuxEngineTest, SymlinkedUnitAndManagerVariable) {
  const qv_testkit::TempDir elsewhere;
  write_unit(elsewhere.path() / "unit", render_linux_systemd_unit(spec()).value());
  fs::create_directories(unit_dir());
  // A unit file that is a symlink counts as the work of another installer, even though its text is
  // just what the engine would render.
  fs::create_symlink(elsewhere.path() / "unit", unit_path());
  EXPECT_EQ(engine(Platform::Linux).status(spec()).managed_by,
            "an external installer (the unit file is a symlink)");

  // The variable wins over the symlink; a blank value does not count.
  AutostartSpec managed = spec();
  managed.environment = {{"QV_STARTUP_SERVICE_MANAGER", "nix"}};
  // Written to the link's target, so unit_path() remains a symlink and both signs of an external
  // manager are present at once.
  write_unit(elsewhere.path() / "unit", render_linux_systemd_unit(managed).value());
  EXPECT_EQ(engine(Platform::Linux).status(spec()).managed_by, "nix");
  managed.environment = {{"QV_STARTUP_SERVICE_MANAGER", "  "}};
  write_unit(elsewhere.path() / "unit", render_linux_systemd_unit(managed).value());
  EXPECT_EQ(engine(Platform::Linux).status(spec()).managed_by,
            "an external installer (the unit file is a symlink)");
}

TEST_F(LinuxEngineTest, StaleWhenCommandEnvironmentOrCodesDiffer) {
  const std::string unit = render_linux_systemd_unit(spec()).value();
  // Registers the given text and tells whether status() finds it out of date against the wanted
  // spec. The file stays in place afterwards, which the last check of this test relies on.
  const auto stale_for = [&](const std::string& text, const AutostartSpec& wanted) {
    write_unit(unit_path(), text);
    return engine(Platform::Linux).status(wanted).stale;
  };
  EXPECT_FALSE(stale_for(unit, spec()));
  AutostartSpec with_codes = spec();
  with_codes.success_exit_statuses = {3};
  EXPECT_TRUE(stale_for(unit, with_codes));
  AutostartSpec with_env = spec();
  with_env.environment = {{"A", "1"}};
  EXPECT_TRUE(stale_for(unit, with_env));
  std::string empty_exec = unit;
  const auto exec_line = empty_exec.find("ExecStart=");
  // Cuts the line up to, but not including, its newline and puts the bare key back, so
  // "ExecStart=/x --serve" becomes "ExecStart=". The unit then names no program, which makes it
  // stale and leaves status.program empty.
  empty_exec.erase(exec_line, empty_exec.find('\n', exec_line) - exec_line)
      .insert(exec_line, "ExecStart=");
  EXPECT_TRUE(stale_for(empty_exec, spec()));
  EXPECT_EQ(engine(Platform::Linux).status(spec()).program, std::nullopt);
}

TEST_F(LinuxEngineTest, FailedLastRunAddsTheJournalNote) {
  write_unit(unit_path(), render_linux_systemd_unit(spec()).value());
  // ActiveState, Result and ExecMainStatus end up as the state, result and exit status of
  // last_run. The constructor's is-enabled rule still applies beside this one.
  systemctl_.on("--user show *", {.out = "LoadState=loaded\nActiveState=failed\nResult=exit-code\n"
                                         "ExecMainStatus=1\n"});
  const AutostartStatus status = engine(Platform::Linux).status(spec());
  EXPECT_EQ(status.last_run, (ServiceRun{"failed", "exit-code", 1, true}));
  EXPECT_THAT(status.notes,
              ElementsAre(std::string(kLingerNote),
                          "the startup service's last run failed (state: failed, result: "
                          "exit-code, exit status 1); `journalctl --user -u "
                          "quorvel-background.service` shows why"));
}

TEST_F(LinuxEngineTest, UnrenderableSpecWritesNothing) {
  AutostartSpec injected = spec();
  // The line break would end the Environment= line and make the rest a directive of its own, so
  // rendering must reject the value.
  injected.environment = {{"A", "1\nExecStartPre=/bin/sh -c evil"}};
  const auto enabled = engine(Platform::Linux).enable(injected);
  ASSERT_FALSE(enabled);
  EXPECT_THAT(enabled.error().message(),
              ::testing::StartsWith("invalid environment entry for systemd Environment=: "));
  // Rendering has to come before the first write and the first changing systemctl call, so that a
  // failed enable() leaves nothing half registered.
  EXPECT_FALSE(fs::exists(unit_path()));
  EXPECT_THAT(systemctl_changes(), IsEmpty());
}

}  // namespace
}  // namespace qv_core::resident::autostart
