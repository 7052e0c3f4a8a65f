#pragma once
// Where the per-user login registrations live.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_core/autostart/failure.hpp"

namespace qv_core::resident::autostart {

struct AutostartPaths {
  std::filesystem::path home;  // the real user's home
  // System-wide systemd user-unit directories, searched by the Linux status.
  std::vector<std::filesystem::path> system_unit_dirs;
  std::optional<std::filesystem::path> xdg_config_home;

  // From the environment: the real home (or "could not resolve the real user
  // home directory"); with _QV_TEST_HOME set, no system directories and no
  // XDG_CONFIG_HOME.
  [[nodiscard]] static std::expected<AutostartPaths, Failure> from_env();

  // home/Library/LaunchAgents/<label>.plist
  [[nodiscard]] std::filesystem::path macos_plist_path(std::string_view label) const;
  // ($XDG_CONFIG_HOME or home/.config)/systemd/user
  [[nodiscard]] std::filesystem::path linux_user_unit_dir() const;
};

}  // namespace qv_core::resident::autostart
