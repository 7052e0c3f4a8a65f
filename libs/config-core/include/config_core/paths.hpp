#pragma once
// Which files hold the configuration's file layers: the system file, the
// user file and, with a repository root, the repository's two files.
//
//   const auto paths = config_core::paths::discover_paths(repo_root);
//
// The user file can be moved by QV_HOME, by QV_USER_CONFIG_LOCATION, or by
// the top-level key user-config-location of the system file, in that order.
// A location value that cannot be used falls back to the platform path and
// is warned about once per process.
//
// The home directory comes from HOME only when that is an absolute UTF-8
// path, else from the user database: a home that is unset, empty or
// relative would put the user file, whose settings are trusted, in a
// directory another user or a repository controls. With no home at all
// there is no user file; a writer reports that through user_file_for_writing.
//
// Discovery reads the environment and at most the system file; it never
// creates anything.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config_core/environment.hpp"
#include "config_core/warn_once.hpp"
#include "qv_base/error_chain.hpp"

namespace config_core::paths {

inline constexpr std::string_view kSystemConfigPath =
    "/Library/Application Support/quorvel/config.toml";

struct Paths {
  std::filesystem::path system;
  // None when no home directory could be found (see above).
  std::optional<std::filesystem::path> user;
  std::optional<std::filesystem::path> repo;
  std::optional<std::filesystem::path> repo_user;
  // An explicit file named by the caller; discovery leaves it empty.
  std::optional<std::filesystem::path> cli_config;

  // The user file, or why there is none, naming HOME.
  [[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> user_file_for_writing()
      const;

  friend bool operator==(const Paths&, const Paths&) = default;
};

enum class LocationSource : std::uint8_t {
  EnvironmentVariable,
  SystemFile,
};

// "QV_USER_CONFIG_LOCATION", "user-config-location in the system file".
[[nodiscard]] std::string_view display_text(LocationSource source);

struct UserConfigLocationReason {
  enum class Kind : std::uint8_t {
    QvHome,
    EnvironmentLocation,
    SystemFileLocation,
    DefaultPlatform,
    RejectedLocation,
  };
  Kind kind = Kind::DefaultPlatform;
  // The trimmed location value, for the two location reasons and a rejection.
  std::string value;
  LocationSource source = LocationSource::EnvironmentVariable;  // RejectedLocation only

  // "QV_HOME is set", "QV_USER_CONFIG_LOCATION = \"xdg\"", ...
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const UserConfigLocationReason&,
                         const UserConfigLocationReason&) = default;
};

struct UserConfigLocation {
  std::optional<std::filesystem::path> path;  // none without a home directory
  UserConfigLocationReason reason;

  friend bool operator==(const UserConfigLocation&, const UserConfigLocation&) = default;
};

// The rejection warnings already printed: one process default; tests make
// their own.
using RejectionWarnings = WarnedSet<std::string>;
[[nodiscard]] RejectionWarnings& process_rejection_warnings();

// HOME when it is an absolute UTF-8 path, else USERPROFILE likewise, else
// the user database's home for this user.
[[nodiscard]] std::optional<std::filesystem::path> home_dir(const Environment& environment);
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// XDG_CONFIG_HOME/quorvel/config.toml when that is an absolute UTF-8 path,
// else <home>/.config/quorvel/config.toml.
[[nodiscard]] std::optional<std::filesystem::path> xdg_user_config_path(
    const Environment& environment);
[[nodiscard]] std::optional<std::filesystem::path> xdg_user_config_path();

// <home>/Library/Application Support/quorvel/config.toml.
[[nodiscard]] std::optional<std::filesystem::path> platform_user_config_path(
    const Environment& environment);
[[nodiscard]] std::optional<std::filesystem::path> platform_user_config_path();

// The user file and why it is there. A rejected location value prints
// "warning: user configuration file: " and the reason, once per process
// (once per `warnings`).
[[nodiscard]] UserConfigLocation resolve_user_config_path_with_reason(
    const std::filesystem::path& system_path, const Environment& environment,
    RejectionWarnings& warnings);
[[nodiscard]] UserConfigLocation resolve_user_config_path_with_reason(
    const std::filesystem::path& system_path);

[[nodiscard]] Paths discover_paths(const std::optional<std::filesystem::path>& repo_root,
                                   const Environment& environment, RejectionWarnings& warnings);
[[nodiscard]] Paths discover_paths(const std::optional<std::filesystem::path>& repo_root);

}  // namespace config_core::paths
