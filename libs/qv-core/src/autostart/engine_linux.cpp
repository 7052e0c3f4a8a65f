// The Linux branch: a systemd user unit in the user's unit directory,
// enabled by its link in default.target.wants, with user lingering reported
// alongside.

#include <unistd.h>

#include "file_io.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_core/autostart/engine.hpp"
#include "qv_core/autostart/systemd.hpp"
#include "service_manager.hpp"

namespace qv_core::resident::autostart {
namespace {

constexpr std::string_view kSymlinkNote =
    "reporting the default.target.wants symlink, which is what systemd reads at login";

// Compares whole words, so the caller has to trim the line end first. Any other answer, an empty
// one included, gives no state and sends the caller back to the symlink.
std::optional<AutostartState> state_from_is_enabled(std::string_view answer) {
  for (const std::string_view word :
       {"alias", "static", "enabled", "enabled-runtime", "indirect"}) {
    if (answer == word)
      return AutostartState::Enabled;
  }
  for (const std::string_view word :
       {"masked", "masked-runtime", "linked", "linked-runtime", "disabled"}) {
    if (answer == word)
      return AutostartState::Disabled;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path AutostartEngine::user_unit_path() const {
  return paths_.linux_user_unit_dir() / names_.unit_name;
}

std::filesystem::path AutostartEngine::user_wants_link() const {
  return paths_.linux_user_unit_dir() / "default.target.wants" / names_.unit_name;
}

// Puts --user in front of the arguments. The elevation guard refuses every systemctl call without
// it, so user-level calls should be built here.
CommandSpec AutostartEngine::systemctl_user(std::vector<std::string> args) const {
  args.insert(args.begin(), "--user");
  return {"systemctl", std::move(args)};
}

// Works in stages: lingering, the unit file, who manages it and whether it is stale, enablement,
// and the last run. Without a unit it stops after the first stage. No failed query aborts the
// method; the later stages go on with what is known.
void AutostartEngine::status_linux(const AutostartSpec& spec, AutostartStatus& status) const {
  const std::string uid = std::to_string(uid_);
  // A capture succeeds even when the command exits non-zero, so the exit status needs its own
  // check.
  const auto linger = capture({"loginctl", {"show-user", uid, "--property=Linger"}});
  if (linger && linger->status == 0) {
    status.linger = parse_loginctl_linger(linger->stdout_text);
    if (status.linger == LingerState::Disabled) {
      status.notes.push_back(
          "User lingering is disabled, so Quorvel starts when you log in rather than when the "
          "computer boots, and stops when you log out. To start it at boot instead, ask your "
          "system administrator to enable lingering for your user \u2014 it is a system-level "
          "policy change, so Quorvel will not make it for you:\n    loginctl enable-linger " +
          uid);
    } else if (status.linger == LingerState::Unknown) {
      status.notes.emplace_back(
          "loginctl did not report a Linger property; assuming Quorvel starts at login rather "
          "than at boot");
    }
  } else {
    status.linger = LingerState::Unknown;
    status.notes.emplace_back(
        "could not ask loginctl whether lingering is enabled; assuming Quorvel starts at login "
        "rather than at boot");
  }

  // The user's unit first, then the first system directory that has one.
  std::filesystem::path unit_path = user_unit_path();
  // Has to follow the unit path: when the unit is found in a system directory, the link is looked
  // for in that directory as well.
  std::filesystem::path wants_link = user_wants_link();
  std::optional<std::filesystem::path> system_dir;
  std::optional<std::string> unit = file_io::read_text(unit_path);
  // Stops at the first hit. If the user's unit is missing and only the second of two directories
  // has one, the path, the link and the directory all refer to the second.
  for (auto dir = paths_.system_unit_dirs.begin(); !unit && dir != paths_.system_unit_dirs.end();
       ++dir) {
    unit = file_io::read_text(*dir / names_.unit_name);
    if (unit) {
      system_dir = *dir;
      unit_path = *dir / names_.unit_name;
      wants_link = *dir / "default.target.wants" / names_.unit_name;
    }
  }
  // The registration id stays unset, which enable later reads as a first install.
  if (!unit)
    return;

  status.registration_id = unit_path.string();
  const auto words = parse_linux_unit_argv(*unit);
  if (words && !words->empty())
    status.program = words->front();
  const std::vector<EnvironmentEntry> environment = parse_linux_unit_environment(*unit);
  // The first finding wins: a manager seen in the unit's environment, then a system directory,
  // then a symlinked unit file.
  status.managed_by = service_manager_of(environment);
  // Selects the overload that does not throw; if the file cannot be examined, it counts as not
  // being a symlink.
  std::error_code error;
  if (!status.managed_by && system_dir) {
    status.managed_by = "the system-wide unit directory " + system_dir->string();
  } else if (!status.managed_by && std::filesystem::is_symlink(unit_path, error)) {
    status.managed_by = "an external installer (the unit file is a symlink)";
  }
  // A unit managed elsewhere is never stale. Otherwise the command line, the environment and the
  // success exit statuses must all match the spec. A unit whose command line cannot be parsed is
  // compared as an empty one.
  status.stale = !status.managed_by &&
                 !(argv_matches(spec, words.value_or(std::vector<std::string>{})) &&
                   environment == spec.environment &&
                   parse_linux_unit_success_exit_statuses(*unit) == spec.success_exit_statuses);

  const bool linked = file_io::link_exists(wants_link);
  const AutostartState from_link = linked ? AutostartState::Enabled : AutostartState::Disabled;
  // Uses capture because systemctl is-enabled exits non-zero for a disabled unit, and its answer
  // on stdout is still needed.
  const auto is_enabled = capture(systemctl_user({"is-enabled", names_.unit_name}));
  if (!is_enabled) {
    status.notes.push_back("could not ask systemd about this unit (" +
                           is_enabled.error().with_causes() + "); " + std::string(kSymlinkNote));
    status.state = from_link;
  } else {
    // A view into the captured output, so it must not outlive is_enabled.
    const std::string_view answer = qv_base::trim_ascii(is_enabled->stdout_text);
    if (const auto state = state_from_is_enabled(answer)) {
      status.state = *state;
    } else {
      if (answer.empty()) {
        status.notes.push_back("systemd did not answer whether this unit is enabled; " +
                               std::string(kSymlinkNote));
      } else {
        status.notes.push_back(
            "systemctl --user is-enabled answered " + qv_base::quoted(answer) +
            "; falling back to the default.target.wants symlink, which is what systemd reads at "
            "login");
      }
      status.state = from_link;
    }
  }
  // Only an enabled unit gets a start time. Unknown lingering counts as a start at login, in line
  // with the notes above.
  if (status.state == AutostartState::Enabled) {
    status.starts_at = status.linger == LingerState::Enabled ? StartsAt::Boot : StartsAt::Login;
  }

  const auto show = capture(systemctl_user(
      {"show", names_.unit_name, "--property=LoadState,ActiveState,Result,ExecMainStatus"}));
  if (show && show->status == 0) {
    status.last_run = parse_systemctl_show_run(show->stdout_text);
    if (status.last_run && status.last_run->failed) {
      status.notes.push_back("the startup service's last run failed (" +
                             describe_run(*status.last_run) + "); `journalctl --user -u " +
                             names_.unit_name + "` shows why");
    }
  }
}

// Writes the unit and its link directly and uses systemctl only to reload and start. Failures on
// disk are returned; failures of systemctl are dropped, because the registration then already
// stands.
std::expected<AutostartChange, Failure> AutostartEngine::enable_linux(
    const AutostartSpec& spec, const AutostartStatus& before) const {
  // A unit managed elsewhere is not rewritten; at most it is started.
  if (before.managed_by) {
    if (spec.start_now)
      (void)run(systemctl_user({"start", names_.unit_name}));
    return AutostartChange::ManagedElsewhere;
  }
  const std::string unit = QV_TRY(render_linux_systemd_unit(spec));
  const std::filesystem::path unit_path = user_unit_path();
  const std::filesystem::path link = user_wants_link();
  AutostartChange change = AutostartChange::Rewritten;
  // Must run before the write below, after which the text would always be equal. Both conditions
  // count: the right text with a missing link is still a rewrite.
  if (file_io::read_text(unit_path) == unit && file_io::link_exists(link)) {
    change = AutostartChange::Unchanged;
  }
  // Overrides both earlier results, since without a previous registration there was nothing to
  // keep or rewrite.
  if (!before.registration_id)
    change = AutostartChange::Installed;

  if (!unit_path.has_parent_path())
    return std::unexpected(Failure("systemd unit path has no parent"));
  QV_TRY(file_io::create_directories(unit_path.parent_path()));
  // Written even when nothing changed, and before the link, so the link never points at a unit
  // that has yet to be created.
  QV_TRY(file_io::write_text(unit_path, unit));
  if (!link.has_parent_path()) {
    return std::unexpected(Failure("systemd wants symlink path has no parent"));
  }
  QV_TRY(file_io::create_directories(link.parent_path()));

  // The link is the enablement; systemctl enable is never asked for.
  const std::string link_failure = "link " + link.string() + " -> " + unit_path.string();
  // Creating a symlink fails if the path exists, so an old link has to go first; a missing one is
  // no error.
  if (auto removed = remove_file_if_exists(link); !removed) {
    return std::unexpected(Failure::from_os(link_failure, removed.error()));
  }
  std::error_code error;
  std::filesystem::create_symlink(unit_path, link, error);
  if (error)
    return std::unexpected(Failure::from_os(link_failure, error));

  (void)run(systemctl_user({"daemon-reload"}));
  // Follows the reload, so that systemd starts the unit from the text just written.
  if (spec.start_now)
    (void)run(systemctl_user({"start", names_.unit_name}));
  return change;
}

std::expected<AutostartChange, Failure> AutostartEngine::disable_linux(
    const AutostartStatus& before) const {
  if (before.managed_by)
    return AutostartChange::ManagedElsewhere;
  const std::filesystem::path unit_path = user_unit_path();
  const std::filesystem::path link = user_wants_link();
  // Recorded before the removals. A leftover link without a unit, or the reverse, still counts as
  // installed.
  const bool existed = file_io::exists(unit_path) || file_io::link_exists(link);
  (void)run(systemctl_user({"stop", names_.unit_name}));
  // The link goes before the unit: if the second removal fails, what remains is a unit that is not
  // linked, not a link to nothing. The stop comes earlier still, while the unit file is in place.
  QV_TRY(file_io::remove(link));
  QV_TRY(file_io::remove(unit_path));
  (void)run(systemctl_user({"daemon-reload"}));
  return existed ? AutostartChange::Uninstalled : AutostartChange::AlreadyAbsent;
}

}  // namespace qv_core::resident::autostart
