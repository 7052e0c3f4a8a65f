// The macOS branch: a LaunchAgent property list in ~/Library/LaunchAgents,
// driven with launchctl in the user's gui/<uid> domain.

#include "file_io.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_core/autostart/engine.hpp"
#include "qv_core/autostart/launchd.hpp"
#include "service_manager.hpp"

namespace qv_core::resident::autostart {
namespace {

// Searches the text instead of parsing the property list. The key followed by white space and
// <true/> gives true; <false/> or a missing key gives false.
bool runs_at_load(std::string_view plist) {
  constexpr std::string_view kKey = "<key>RunAtLoad</key>";
  const auto at = plist.find(kKey);
  if (at == std::string_view::npos)
    return false;
  std::string_view rest = plist.substr(at + kKey.size());
  while (!rest.empty() && qv_base::is_ascii_white_space(rest.front()))
    rest.remove_prefix(1);
  return rest.starts_with("<true/>") || rest.starts_with("<true />");
}

}  // namespace

std::string AutostartEngine::launchd_domain() const {
  return "gui/" + std::to_string(uid_);
}

// For user id 501 this is gui/501/ followed by the label. It lies outside launchctl's system
// domain, so the elevation guard lets it through.
std::string AutostartEngine::launchd_target() const {
  return launchd_domain() + "/" + names_.label;
}

// Reads the property list first and asks launchd afterwards. Without the file it returns at once
// and leaves the defaults, even if launchd still has the label loaded.
void AutostartEngine::status_macos(const AutostartSpec& spec, AutostartStatus& status) const {
  const std::filesystem::path plist_path = paths_.macos_plist_path(names_.label);
  const std::optional<std::string> plist = file_io::read_text(plist_path);
  if (!plist)
    return;

  status.registration_id = plist_path.string();
  const auto words = parse_macos_plist_argv(*plist);
  if (words)
    status.program = words->front();
  const std::vector<EnvironmentEntry> environment = parse_macos_plist_environment(*plist);
  status.managed_by = service_manager_of(environment);
  // Only the command line and the environment are compared. The success exit statuses are not part
  // of this test; they are used below to judge the last run.
  status.stale =
      !status.managed_by && !(argv_matches(spec, words.value_or(std::vector<std::string>{})) &&
                              environment == spec.environment);

  // Set by either of two causes, a missing RunAtLoad or a label disabled in launchd. Both can
  // apply, and then both notes appear.
  bool disabled = false;
  if (!runs_at_load(*plist)) {
    status.notes.emplace_back(
        "the registration is present but does not set RunAtLoad, so launchd will not start it "
        "at login");
    disabled = true;
  }

  // If launchd cannot be asked, only a note is added and the verdict from the property list
  // stands.
  const auto print_disabled = capture({"launchctl", {"print-disabled", launchd_domain()}});
  if (!print_disabled || print_disabled->status != 0) {
    status.notes.emplace_back(
        "could not ask launchd whether this label is disabled; reporting the LaunchAgent on "
        "disk, which is what launchd loads at login");
  } else if (parse_launchctl_disabled(print_disabled->stdout_text, names_.label) == true) {
    status.notes.push_back("launchd has " + names_.label +
                           " disabled for this user; `launchctl enable " + launchd_target() +
                           "` would re-enable it");
    disabled = true;
  }

  status.state = disabled ? AutostartState::Disabled : AutostartState::Enabled;
  if (!disabled)
    status.starts_at = StartsAt::Login;

  // A non-zero exit is no error here; the last run simply stays unset.
  const auto print = capture({"launchctl", {"print", launchd_target()}});
  if (print && print->status == 0) {
    status.last_run = parse_launchctl_print_run(print->stdout_text, spec.success_exit_statuses);
    if (status.last_run && status.last_run->failed) {
      status.notes.push_back("the startup service's last run failed (" +
                             describe_run(*status.last_run) + "); its log is in the daemon log");
    }
  }
}

std::expected<AutostartChange, Failure> AutostartEngine::enable_macos(
    const AutostartSpec& spec, const AutostartStatus& before) const {
  // The foreign property list is left as it is; at most its job is started.
  if (before.managed_by) {
    if (spec.start_now)
      (void)run({"launchctl", {"kickstart", launchd_target()}});
    return AutostartChange::ManagedElsewhere;
  }
  const std::string plist = QV_TRY(render_macos_launchd_plist(spec));
  const std::filesystem::path plist_path = paths_.macos_plist_path(names_.label);
  // Compared before the write, while the old text is still there. A missing file also comes out as
  // rewritten, which the return below replaces with installed.
  const AutostartChange change = file_io::read_text(plist_path) == plist
                                     ? AutostartChange::Unchanged
                                     : AutostartChange::Rewritten;

  // The directory has to exist before the file can be written. Unlike the launchctl steps, a
  // failure here or in the write ends the call.
  QV_TRY(file_io::create_directories(paths_.home / "Library" / "LaunchAgents"));
  QV_TRY(file_io::write_text(plist_path, plist));
  // launchd steps are best effort: the property list on disk is what it
  // loads at the next login.
  (void)run({"launchctl", {"enable", launchd_target()}});
  // Bootstrap loads the property list from disk, so it must follow the write. It also follows
  // enable, because launchd refuses to bootstrap a disabled label.
  if (spec.start_now) {
    (void)run({"launchctl", {"bootstrap", launchd_domain(), plist_path.string()}});
  }
  // The status from before the call decides: without an earlier registration id the result is
  // installed, whatever the comparison gave.
  return before.registration_id ? change : AutostartChange::Installed;
}

std::expected<AutostartChange, Failure> AutostartEngine::disable_macos(
    const AutostartStatus& before) const {
  if (before.managed_by)
    return AutostartChange::ManagedElsewhere;
  const std::filesystem::path plist_path = paths_.macos_plist_path(names_.label);
  // Noted before the removal, after which the file would always be absent.
  const bool existed = file_io::exists(plist_path);
  (void)run({"launchctl", {"bootout", launchd_target()}});
  // Comes after bootout, whose failure is ignored because the job may not be loaded. A failed
  // removal is returned, since launchd would load the remaining file at the next login.
  QV_TRY(file_io::remove(plist_path));
  return existed ? AutostartChange::Uninstalled : AutostartChange::AlreadyAbsent;
}

}  // namespace qv_core::resident::autostart
