// The Windows branch: a REG_SZ value under the per-user Run key, driven with
// reg.exe.

#include "qv_base/try.hpp"
#include "qv_core/autostart/engine.hpp"
#include "qv_core/autostart/windows_run.hpp"

namespace qv_core::resident::autostart {

// The /f switch overwrites an existing value without asking. The child has no input to answer a
// prompt with.
CommandSpec AutostartEngine::windows_install_command(const std::string& value) const {
  return {"reg",
          {"add", std::string(kWindowsRunKey), "/v", names_.run_value_name, "/t", "REG_SZ", "/d",
           value, "/f"}};
}

CommandSpec AutostartEngine::windows_uninstall_command() const {
  return {"reg", {"delete", std::string(kWindowsRunKey), "/v", names_.run_value_name, "/f"}};
}

void AutostartEngine::status_windows(const AutostartSpec& spec, AutostartStatus& status) const {
  const std::string key(kWindowsRunKey);
  const auto query = capture({"reg", {"query", key, "/v", names_.run_value_name}});
  if (!query) {
    status.notes.push_back("could not read " + key + " (" + query.error().with_causes() +
                           "); reporting disabled");
    return;
  }
  // Taken as the value being absent, so no note is added and the state keeps its default.
  if (query->status != 0)
    return;
  const auto value = parse_reg_query_value(query->stdout_text, names_.run_value_name);
  if (!value)
    return;

  // Set only once the value has been read; enable and disable both rely on it to know that a
  // registration exists.
  status.registration_id = registration_id();
  const std::vector<std::string> words =
      parse_windows_run_argv(*value).value_or(std::vector<std::string>{});
  if (!words.empty())
    status.program = words.front();
  // A value that cannot be split is compared as an empty command line. It still counts as enabled,
  // as its presence under the key decides that.
  status.stale = !argv_matches(spec, words);
  status.state = AutostartState::Enabled;
  status.starts_at = StartsAt::Login;
}

std::expected<AutostartChange, Failure> AutostartEngine::enable_windows(
    const AutostartSpec& spec, const AutostartStatus& before) const {
  const std::string value = QV_TRY(render_windows_run_value(spec));
  // Rendered first, so a spec that cannot be rendered leaves the registry as it was. The value is
  // written even when the result is unchanged.
  QV_TRY(run(windows_install_command(value)));
  if (!before.registration_id)
    return AutostartChange::Installed;
  return before.stale ? AutostartChange::Rewritten : AutostartChange::Unchanged;
}

std::expected<AutostartChange, Failure> AutostartEngine::disable_windows(
    const AutostartStatus& before) const {
  // Spares a delete that reg would report as an error for a missing value. A failure of the delete
  // below is returned.
  if (!before.registration_id)
    return AutostartChange::AlreadyAbsent;
  QV_TRY(run(windows_uninstall_command()));
  return AutostartChange::Uninstalled;
}

}  // namespace qv_core::resident::autostart
