/*
 * Finds the build that an activation store marks as current and uses it to decide how a daemon is
 * started and whether a running one is replaced. A lookup reads the store and applies only when
 * the store serves the PID file in question. The resulting build then rewrites a spawn command to
 * its own launcher and environment, or is weighed against the executable named in a running
 * daemon's version. Containment tests underlie both uses, and they rely on the build root having
 * been resolved when the store was read.
 */
#include "qv_server/current_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "path_components.hpp"
#include "qv_activation_store/current_runtime.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_server/paths.hpp"

namespace qv_server::current_build {
namespace {

namespace fs = std::filesystem;
using environment::EnvList;
using environment::EnvVar;

constexpr const char* kStoreVariable = "QV_ACTIVATION_STORE";
constexpr std::string_view kBinMarker = "|bin:";
constexpr std::string_view kRuntimeToolsMarker = "|runtime-tools:";
constexpr int kMaxIdentityGroups = 5;

// Variables of some other runtime that a daemon started from the current
// build must not inherit; the first four are set anew from the build.
constexpr std::array<std::string_view, 11> kRuntimeVariables = {
    "QV_BIN",
    "QV_RUNTIME_ROOT",
    "QV_RUNTIME_VERSION",
    "QV_RUNNER_VERSION",
    "PATH",
    "QV_LIB_DIR",
    "QV_RUNTIME_GC_ROOT",
    "QV_SANDBOX_TOOLS_DIR",
    "QV_RUNTIME_ROOT_CHANNEL",
    "QV_DAEMON_PAYLOAD_VERSION",
    "QV_LIB_DIR_PACKAGE_DEFAULT",
};

qv_platform::HostCalls& host() {
  return *qv_platform::posix_host_calls();
}

std::error_code os_error(const qv_platform::HostError& error) {
  return {error.code, std::system_category()};
}

// Every failure of realpath becomes an empty result, so callers cannot tell a missing path from an
// unreadable one.
std::optional<fs::path> resolved_path(const fs::path& path) {
  auto resolved = host().realpath(path);
  if (!resolved)
    return std::nullopt;
  return *std::move(resolved);
}

bool is_regular(const fs::path& path) {
  const auto status = host().stat(path);
  return status && S_ISREG(status->st_mode);
}

bool is_dir(const fs::path& path) {
  const auto status = host().stat(path);
  return status && S_ISDIR(status->st_mode);
}

bool is_normal_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name != "/";
}

// The last component of `path` when it is a normal name.
std::optional<std::string> last_normal_name(const fs::path& path) {
  const auto parts = path_components::components(path.native());
  if (parts.empty() || !is_normal_name(parts.back()))
    return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::expected<std::optional<CurrentBuild>, qv_base::ErrorChain> read_current_link(
    const fs::path& store_dir) {
  const fs::path link = store_dir / "current";
  auto target = host().readlinkat(qv_platform::kCurrentDirectory, link);
  if (!target) {
    // Neither current.json nor the link exists: the store simply has no current build, which is
    // not an error. Any other failure is reported.
    if (target.error().code == ENOENT)
      return std::nullopt;
    return std::unexpected(qv_base::ErrorChain::from_os(link.string(), os_error(target.error())));
  }
  const fs::path joined = store_dir / fs::path(*target);  // an absolute target replaces the store
  auto root = resolved_path(joined);
  if (!root)
    return std::unexpected(
        qv_base::ErrorChain("current root " + joined.string() + " does not exist"));
  // A link carries no metadata, so no PID file is named and lookup_for_daemon falls back to the
  // default one.
  return CurrentBuild(*std::move(root), std::nullopt);
}

}  // namespace

// Gives one of three outcomes. NotApplicable covers an unset or empty variable, a store without a
// current build, and a store that serves some other PID file; Unreadable keeps the error, so that
// decide_replacement can leave a running daemon alone instead of treating the store as absent.
CurrentLookup CurrentBuild::lookup_for_daemon(const fs::path& pid_file_path) {
  const auto store = environment_value(kStoreVariable);
  if (!store || store->empty())
    return CurrentLookup::NotApplicable{};
  auto read = read_store(*store);
  if (!read)
    return CurrentLookup::Unreadable{std::move(read).error()};
  if (!*read)
    return CurrentLookup::NotApplicable{};
  const fs::path served = (*read)->daemon_pid_file().value_or(paths::default_pid_file_path());
  if (!same_file_path(served, pid_file_path))
    return CurrentLookup::NotApplicable{};
  return CurrentLookup::Current{**std::move(read)};
}

std::expected<std::optional<CurrentBuild>, qv_base::ErrorChain> CurrentBuild::read_store(
    const fs::path& store_dir) {
  if (!is_dir(store_dir))
    return std::nullopt;
  // The JSON file takes precedence; the "current" link is consulted only when that file is absent.
  // A file that exists but cannot be read or parsed is an error and does not fall back to the
  // link.
  const fs::path current_json = store_dir / "current.json";
  auto file = host().open(current_json, O_RDONLY | O_CLOEXEC);
  if (!file) {
    if (file.error().code == ENOENT)
      return read_current_link(store_dir);
    return std::unexpected(
        qv_base::ErrorChain::from_os(current_json.string(), os_error(file.error())));
  }
  const auto text = host().read_all(file->get());
  if (!text)
    return std::unexpected(
        qv_base::ErrorChain::from_os(current_json.string(), os_error(text.error())));
  auto runtime = qv_activation_store::read_current_runtime(*text);
  if (!runtime)
    return std::unexpected(
        qv_base::ErrorChain::caused_by(current_json.string(), runtime.error().to_string()));
  auto root = resolved_path(runtime->root);
  if (!root)
    return std::unexpected(
        qv_base::ErrorChain("current root " + runtime->root.string() + " does not exist"));
  std::optional<fs::path> daemon_pid_file;
  if (const auto named = runtime->metadata.find("daemon_pid_file");
      named != runtime->metadata.end())
    daemon_pid_file = named->second;
  return CurrentBuild(*std::move(root), std::move(daemon_pid_file));
}

// The textual test comes first and needs no file system, so an absolute path below the root
// matches even if the file is gone. Otherwise the path is resolved, which catches symlinks leading
// into the root; a path that cannot be resolved is outside.
bool CurrentBuild::contains(const fs::path& path) const {
  if (path.is_absolute() && path_components::starts_with_components(path.native(), root_.native()))
    return true;
  const auto resolved = resolved_path(path);
  return resolved && path_components::starts_with_components(resolved->native(), root_.native());
}

std::optional<fs::path> CurrentBuild::launcher() const {
  fs::path candidate = root_ / "bin" / "qv";
  if (!is_regular(candidate))
    return std::nullopt;
  return candidate;
}

// Returns nothing when there is nothing to rewrite: no arguments, a program that already belongs
// to this build, or a build without a launcher. The caller then keeps its own command.
std::optional<DaemonSpawn> CurrentBuild::daemon_spawn(const std::vector<std::string>& args,
                                                      const EnvList& overrides) const {
  if (args.empty() || contains(args.front()))
    return std::nullopt;
  const auto launcher_path = launcher();
  if (!launcher_path)
    return std::nullopt;

  // Only the program is replaced; the remaining arguments stay. Overrides are applied before the
  // clean-up below, so a runtime variable given as an override is removed as well.
  DaemonSpawn spawn{args, environment::process_environment()};
  spawn.args.front() = launcher_path->string();
  for (const EnvVar& var : overrides)
    environment::apply(spawn.env, var);
  std::optional<std::string> scrubbed_path;
  // PATH has to be read here, after the overrides and before the erase, because it is among the
  // names erased; the scrubbed copy is added back at the end.
  if (const std::string* path = environment::find(spawn.env, "PATH"))
    scrubbed_path = scrub_path(*path);
  std::erase_if(spawn.env, [](const EnvVar& var) {
    return std::ranges::find(kRuntimeVariables, var.name) != kRuntimeVariables.end();
  });
  spawn.env.push_back({"QV_BIN", launcher_path->string()});
  spawn.env.push_back({"QV_RUNTIME_ROOT", root_.string()});
  // The version is the directory name of the resolved root: /store/builds/1.4 gives "1.4". A root
  // of "/" has no such name, and both version variables then stay unset.
  if (const auto version = last_normal_name(root_)) {
    spawn.env.push_back({"QV_RUNTIME_VERSION", *version});
    spawn.env.push_back({"QV_RUNNER_VERSION", *version});
  }
  if (scrubbed_path)
    spawn.env.push_back({"PATH", *std::move(scrubbed_path)});
  return spawn;
}

// Drops the PATH entries through which a "qv" of another build would be found, and keeps the order
// of the rest. With the root at /b/2, "/b/1/bin:/usr/bin" becomes "/usr/bin" if /b/1/bin/qv is a
// regular file and /usr/bin has no qv.
std::string CurrentBuild::scrub_path(std::string_view value) const {
  const auto finds_another_build = [&](std::string_view entry) {
    const fs::path dir(entry);
    if (!dir.is_absolute())
      return false;
    const auto resolved = resolved_path(dir);
    // A directory reached through a symlink, or one that does not resolve, is kept: only entries
    // that are already their own real path are candidates for removal.
    if (!resolved || path_components::components(resolved->native()) !=
                         path_components::components(dir.native()))
      return false;
    const fs::path qv = dir / "qv";
    return is_regular(qv) && !contains(qv);
  };
  std::string kept;
  // Tracks whether an entry was kept, which an empty result string cannot tell: for ":/usr/bin"
  // the first kept entry is empty, and the separator after it must survive.
  bool first = true;
  std::size_t at = 0;
  // The bound includes size() so that an empty entry after a trailing colon is visited too.
  while (at <= value.size()) {
    const std::size_t end = std::min(value.find(':', at), value.size());
    const std::string_view entry = value.substr(at, end - at);
    if (!finds_another_build(entry)) {
      if (!first)
        kept += ':';
      kept += entry;
      first = false;
    }
    at = end + 1;
  }
  return kept;
}

std::string_view to_string(ReplacementDecision decision) {
  switch (decision) {
    case ReplacementDecision::Replace:
      return "Replace";
    case ReplacementDecision::KeepCurrent:
      return "KeepCurrent";
    case ReplacementDecision::KeepNeitherCurrent:
      return "KeepNeitherCurrent";
    case ReplacementDecision::KeepUnreadable:
      return "KeepUnreadable";
  }
  return "Replace";
}

// Tests run from least to most knowledge: an unreadable store keeps the daemon, and no applicable
// build allows replacement. With a build, a daemon already running from it stays.
ReplacementDecision decide_replacement(const CurrentLookup& lookup, std::string_view daemon_version,
                                       const std::optional<fs::path>& client_program) {
  if (lookup.unreadable() != nullptr)
    return ReplacementDecision::KeepUnreadable;
  const CurrentBuild* build = lookup.current();
  if (build == nullptr)
    return ReplacementDecision::Replace;
  if (const auto executable = payload_identity_executable(daemon_version);
      executable && build->contains(*executable))
    return ReplacementDecision::KeepCurrent;
  // Without a launcher the build cannot start its own daemon. Replacing then makes sense only if
  // the client itself runs from the build; otherwise one foreign daemon would give way to another.
  if (!build->launcher()) {
    const bool client_inside = client_program && build->contains(*client_program);
    return client_inside ? ReplacementDecision::Replace : ReplacementDecision::KeepNeitherCurrent;
  }
  return ReplacementDecision::Replace;
}

// Cuts the executable path out of a version text. "1.4|bin:/opt/qv:12:345|runtime-tools:x" first
// becomes "/opt/qv:12:345", then loses ":345" and ":12", leaving "/opt/qv".
std::optional<std::string> payload_identity_executable(std::string_view version) {
  const std::size_t marker = version.find(kBinMarker);
  if (marker == std::string_view::npos)
    return std::nullopt;
  std::string_view text = version.substr(marker + kBinMarker.size());
  text = text.substr(0, text.find(kRuntimeToolsMarker));
  // Groups are taken from the right and end at the first one that is not all digits, so a colon
  // within the path survives. The limit leaves a sixth numeric group in the path.
  for (int group = 0; group < kMaxIdentityGroups; ++group) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      break;
    const std::string_view digits = text.substr(colon + 1);
    const bool all_digits =
        !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits)
      break;
    text = text.substr(0, colon);
  }
  if (text.empty())
    return std::nullopt;
  return std::string(text);
}

// Resolves only the parent directory and keeps the last name as written, so a PID file that does
// not exist yet can still be compared. The path comes back unchanged if it ends in ".." or is a
// bare name, or if its parent does not resolve.
fs::path normalize(const fs::path& path) {
  const auto parts = path_components::components(path.native());
  if (parts.empty() || !is_normal_name(parts.back()))
    return path;
  fs::path parent;
  for (std::size_t index = 0; index + 1 < parts.size(); ++index)
    parent /= fs::path(parts[index]);
  if (parent.empty())
    return path;
  const auto resolved = resolved_path(parent);
  if (!resolved)
    return path;
  return *resolved / fs::path(parts.back());
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  // The component views point into the normalized temporaries, which live until the end of this
  // full expression; storing the vectors would leave them dangling.
  return path_components::components(normalize(a).native()) ==
         path_components::components(normalize(b).native());
}

}  // namespace qv_server::current_build
