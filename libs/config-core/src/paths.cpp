/*
 * Works out which configuration files apply to a run. discover_paths fixes the system path,
 * resolves the user file from environment variables, the system file or a default, and derives two
 * files from the repo root. The user path comes with a reason that explains the choice, and a
 * rejected value leads to a warning and the default path. Lookups take an Environment; the
 * overloads without one use that of the process.
 */
#include "config_core/paths.hpp"

#include "file_text.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/text.hpp"
#include "toml_to_json.hpp"

namespace config_core::paths {

namespace {

namespace fs = std::filesystem;
using Kind = UserConfigLocationReason::Kind;

const fs::path kConfigFileName = "config.toml";

// A home or configuration directory named by the environment counts only
// when it is absolute: a relative one would resolve against whatever
// directory the process happens to run in.
std::optional<fs::path> absolute_directory(const Environment& environment,
                                           std::string_view variable) {
  const auto value = environment.utf8(variable);
  // An empty value fails this test too, so it is treated like an unset one.
  if (!value || !value->starts_with('/'))
    return std::nullopt;
  return fs::path(*value);
}

// Expects trimmed, non-empty text and takes the words "platform" and "xdg", an absolute path or
// one below "~/". A path names the file itself, not its directory. The two words can still give no
// path when no home directory is known.
UserConfigLocation interpret(std::string_view value, LocationSource source,
                             const Environment& environment, RejectionWarnings& warnings) {
  const Kind accepted = source == LocationSource::EnvironmentVariable ? Kind::EnvironmentLocation
                                                                      : Kind::SystemFileLocation;
  const UserConfigLocationReason reason{accepted, std::string(value), source};
  if (value == "platform")
    return {platform_user_config_path(environment), reason};
  if (value == "xdg")
    return {xdg_user_config_path(environment), reason};
  if (value.starts_with("/"))
    return {fs::path(value), reason};
  // The size test turns down a bare "~/", which names no file. With home /home/u, "~/q.toml"
  // becomes /home/u/q.toml; with no home known, the value falls through to the rejection below.
  if (value.starts_with("~/") && value.size() > 2) {
    if (const auto home = home_dir(environment))
      return {*home / value.substr(2), reason};
  }
  UserConfigLocation rejected{platform_user_config_path(environment),
                              {Kind::RejectedLocation, std::string(value), source}};
  const std::vector<std::string> message{"warning: user configuration file: " +
                                         rejected.reason.to_string()};
  // Goes out only if claim hands the message back, which lets the shared object hold back repeats.
  if (!warnings.claim(message).empty())
    warnings.emit(message.front() + "\n");
  return rejected;
}

// The top-level user-config-location string of the system file, trimmed;
// none when the file cannot be read or parsed or holds no usable value. No
// fault of the system file is reported here: the layered load does that.
std::optional<std::string> system_file_location(const fs::path& system_path) {
  auto text = read_utf8_file(*qv_platform::posix_host_calls(), system_path);
  if (!text)
    return std::nullopt;
  const auto document = loader::toml_to_json(*text);
  if (!document)
    return std::nullopt;
  const qv_json::Value* location = document->find("user-config-location");
  if (location == nullptr || !location->is_string())
    return std::nullopt;
  const std::string_view trimmed = qv_base::trim_unicode(location->as_string());
  if (trimmed.empty())
    return std::nullopt;
  // Copied because the trimmed view refers to text owned by `document`, which ends with this
  // function.
  return std::string(trimmed);
}

}  // namespace

// Loading can do without a user file, but a write needs a target, so a missing path becomes an
// error here.
std::expected<fs::path, qv_base::ErrorChain> Paths::user_file_for_writing() const {
  if (user)
    return *user;
  return std::unexpected(qv_base::ErrorChain(
      "no user configuration file: HOME is unset, empty, relative or not UTF-8, and the user "
      "database records no home directory for this user"));
}

std::string_view display_text(LocationSource source) {
  switch (source) {
    case LocationSource::EnvironmentVariable:
      return "QV_USER_CONFIG_LOCATION";
    case LocationSource::SystemFile:
      return "user-config-location in the system file";
  }
  // Both enumerators return above; this covers a value outside the enumeration.
  return {};
}

// For a rejected value the text names the default path actually used, the value and where it came
// from.
std::string UserConfigLocationReason::to_string() const {
  switch (kind) {
    case Kind::QvHome:
      return "QV_HOME is set";
    case Kind::EnvironmentLocation:
      return "QV_USER_CONFIG_LOCATION = \"" + value + "\"";
    case Kind::SystemFileLocation:
      return "user-config-location = \"" + value + "\" in the system file";
    case Kind::DefaultPlatform:
      return "default platform path";
    case Kind::RejectedLocation:
      return "default platform path; the value \"" + value + "\" from " +
             std::string(display_text(source)) +
             " was rejected (expected \"platform\", \"xdg\", \"~/...\" or an absolute path)";
  }
  return {};
}

// Shared by the whole process and created on first use, so claims carry over from one path lookup
// to the next.
RejectionWarnings& process_rejection_warnings() {
  static RejectionWarnings warnings{standard_error_sink()};
  return warnings;
}

// Tries HOME, then USERPROFILE, then the account's recorded home. A relative value is passed over
// like a missing one, so HOME=work does not stop the later candidates from being used.
std::optional<fs::path> home_dir(const Environment& environment) {
  if (auto home = absolute_directory(environment, "HOME"))
    return home;
  if (auto profile = absolute_directory(environment, "USERPROFILE"))
    return profile;
  if (environment.account_home && environment.account_home->starts_with('/'))
    return fs::path(*environment.account_home);
  return std::nullopt;
}

std::optional<fs::path> xdg_user_config_path(const Environment& environment) {
  if (const auto xdg = absolute_directory(environment, "XDG_CONFIG_HOME"))
    return *xdg / "quorvel" / kConfigFileName;
  if (const auto home = home_dir(environment))
    return *home / ".config" / "quorvel" / kConfigFileName;
  return std::nullopt;
}

// Follows the macOS directory layout and does not consult XDG_CONFIG_HOME.
std::optional<fs::path> platform_user_config_path(const Environment& environment) {
  if (const auto home = home_dir(environment))
    return *home / "Library" / "Application Support" / "quorvel" / kConfigFileName;
  return std::nullopt;
}

// The first source that applies decides: QV_HOME, QV_USER_CONFIG_LOCATION, the system file, then
// the platform default. The system file is read only if neither variable settles the matter.
UserConfigLocation resolve_user_config_path_with_reason(const fs::path& system_path,
                                                        const Environment& environment,
                                                        RejectionWarnings& warnings) {
  if (const auto qv_home = environment.utf8("QV_HOME"); qv_home && !qv_home->empty())
    return {fs::path(*qv_home) / kConfigFileName, {Kind::QvHome, {}, {}}};
  if (const auto location = environment.utf8("QV_USER_CONFIG_LOCATION")) {
    const std::string_view trimmed = qv_base::trim_unicode(*location);
    // A blank value counts as unset and lets the system file decide. A rejected one does not:
    // interpret answers with the default path, and the system file is not consulted.
    if (!trimmed.empty())
      return interpret(trimmed, LocationSource::EnvironmentVariable, environment, warnings);
  }
  if (const auto location = system_file_location(system_path))
    return interpret(*location, LocationSource::SystemFile, environment, warnings);
  return {platform_user_config_path(environment), {Kind::DefaultPlatform, {}, {}}};
}

Paths discover_paths(const std::optional<fs::path>& repo_root, const Environment& environment,
                     RejectionWarnings& warnings) {
  Paths paths;
  // Set first because resolving the user path may read the system file.
  paths.system = fs::path(kSystemConfigPath);
  paths.user = resolve_user_config_path_with_reason(paths.system, environment, warnings).path;
  // Without a repo root both paths stay unset, and loading skips unset paths.
  if (repo_root) {
    paths.repo = *repo_root / ".agents" / kConfigFileName;
    paths.repo_user = *repo_root / ".agents" / "config.user.toml";
  }
  return paths;
}

// The overloads from here on use the process environment and, where a value can be rejected, the
// shared warnings object.
std::optional<fs::path> home_dir() {
  return home_dir(Environment::of_process());
}
std::optional<fs::path> xdg_user_config_path() {
  return xdg_user_config_path(Environment::of_process());
}
std::optional<fs::path> platform_user_config_path() {
  return platform_user_config_path(Environment::of_process());
}
UserConfigLocation resolve_user_config_path_with_reason(const fs::path& system_path) {
  return resolve_user_config_path_with_reason(system_path, Environment::of_process(),
                                              process_rejection_warnings());
}
Paths discover_paths(const std::optional<fs::path>& repo_root) {
  return discover_paths(repo_root, Environment::of_process(), process_rejection_warnings());
}

}  // namespace config_core::paths
