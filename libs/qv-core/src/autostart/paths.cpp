/*
 * Collects the base directories for autostart registrations from the user's home and the
 * environment, then joins plist and unit paths from them without creating anything.
 */
#include "qv_core/autostart/paths.hpp"

#include <cstdlib>
#include <string>

#include "qv_core/autostart/user_home.hpp"

namespace qv_core::resident::autostart {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::expected<AutostartPaths, Failure> AutostartPaths::from_env() {
  auto home = user_home::resolve_real_user_home();
  if (!home)
    return std::unexpected(Failure("could not resolve the real user home directory"));
  AutostartPaths paths{std::move(*home), {}, std::nullopt};
  // A test home isolates the registration from the machine's own units.
  if (non_empty_env("_QV_TEST_HOME") != nullptr)
    return paths;
  // An empty variable counts as unset, which leaves the fallback to .config under the home.
  if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"))
    paths.xdg_config_home = xdg;
  paths.system_unit_dirs = {"/etc/systemd/user", "/usr/local/lib/systemd/user",
                            "/usr/lib/systemd/user"};
  return paths;
}

std::filesystem::path AutostartPaths::macos_plist_path(std::string_view label) const {
  // Joined as text because replace_extension would turn com.example.app into com.example.plist.
  return home / "Library" / "LaunchAgents" / (std::string(label) + ".plist");
}

// With home /home/u and no XDG directory this gives /home/u/.config/systemd/user.
std::filesystem::path AutostartPaths::linux_user_unit_dir() const {
  return xdg_config_home.value_or(home / ".config") / "systemd" / "user";
}

}  // namespace qv_core::resident::autostart
