// The platform-independent frame of status, enable and disable, and the
// helpers the platform branches share.

#include "qv_core/autostart/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/autostart/elevation.hpp"
#include "qv_core/autostart/windows_run.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_core::resident::autostart {
namespace {

// A file-status query (following links). stat(2) rather than
// std::filesystem::exists: a path with a NUL byte is simply not present.
bool program_present(const std::filesystem::path& program) {
  return program.native().find('\0') == std::string::npos &&
         qv_platform::posix_host_calls()->stat(program).has_value();
}

}  // namespace

AutostartEngine::AutostartEngine(AutostartPaths paths, AutostartNames names,
                                 std::shared_ptr<const CommandRunner> runner, std::uint32_t uid,
                                 Platform platform)
    : paths_(std::move(paths)),
      names_(std::move(names)),
      runner_(std::move(runner)),
      uid_(uid),
      platform_(platform) {}

// The platform branches, indexed by the platform byte (Linux, macOS, Windows).
struct AutostartEngine::Branch {
  // Adds the platform's findings to a status that already has its platform set. It returns
  // nothing, so queries that fail can only show up as notes or defaults.
  void (AutostartEngine::*status)(const AutostartSpec&, AutostartStatus&) const;
  // Receives the status taken before the change, which tells it whether a registration exists and
  // who manages it.
  std::expected<AutostartChange, Failure> (AutostartEngine::*enable)(const AutostartSpec&,
                                                                     const AutostartStatus&) const;
  std::expected<AutostartChange, Failure> (AutostartEngine::*disable)(const AutostartStatus&) const;
};

// The enum value is the index, so the rows must keep the order of the enum. A value without a row
// would read past the end of the table.
const AutostartEngine::Branch& AutostartEngine::branch() const {
  static constexpr Branch kBranches[] = {
      {&AutostartEngine::status_linux, &AutostartEngine::enable_linux,
       &AutostartEngine::disable_linux},
      {&AutostartEngine::status_macos, &AutostartEngine::enable_macos,
       &AutostartEngine::disable_macos},
      {&AutostartEngine::status_windows, &AutostartEngine::enable_windows,
       &AutostartEngine::disable_windows},
  };
  // Callers have already answered the unsupported platform themselves.
  return kBranches[static_cast<std::size_t>(platform_)];
}

// The guard comes first, so a refused command never reaches the runner. The caller gets the
// refusal as an ordinary failure. A non-zero exit still counts as success here and has to be
// checked by the caller.
std::expected<CommandOutput, Failure> AutostartEngine::capture(const CommandSpec& command) const {
  QV_TRY(guard_elevation(command));
  return runner_->capture(command);
}

// Unlike capture, this also turns a non-zero exit into a failure, for commands whose output does
// not matter.
std::expected<void, Failure> AutostartEngine::run(const CommandSpec& command) const {
  QV_TRY(guard_elevation(command));
  return runner_->run(command);
}

AutostartStatus AutostartEngine::status(const AutostartSpec& spec) const {
  AutostartStatus status;
  status.platform = platform_;
  if (platform_ == Platform::Unsupported) {
    status.state = AutostartState::Unsupported;
    status.detail = std::string(kBuildOsName) +
                    " offers no per-user login registration that works without administrator "
                    "privileges";
    return status;
  }
  // Checked before the platform branch, so with the program missing no registration is looked up
  // and the registration id stays unset.
  if (!program_present(spec.program)) {
    status.state = AutostartState::Unmanaged;
    status.detail =
        "this build ships no resident unit: " + qv_base::utf8_lossy(spec.program.native()) +
        " is not present";
    return status;
  }
  (this->*branch().status)(spec, status);
  return status;
}

// Rejects an unsupported platform, a relative path and a missing program before touching anything.
// After that it takes the status, lets the branch make the change and takes the status again.
std::expected<AutostartOutcome, AutostartError> AutostartEngine::enable(
    const AutostartSpec& spec) const {
  if (platform_ == Platform::Unsupported) {
    return std::unexpected(AutostartError::UnsupportedPlatform{std::string(kBuildOsName)});
  }
  const std::string& program = spec.program.native();
  const std::string shown = qv_base::utf8_lossy(program);
  // The empty test must come first, as front() on an empty string is undefined.
  if (program.empty() || program.front() != '/') {
    return std::unexpected(
        Failure("a login registration needs an absolute program path, got " + shown));
  }
  if (!program_present(spec.program)) {
    return std::unexpected(AutostartError::Unmanaged{
        shown + " is not present, so there is no resident unit to register"});
  }

  const AutostartStatus before = status(spec);
  const auto change = (this->*branch().enable)(spec, before);
  if (!change)
    return std::unexpected(change.error());

  // Queried afresh, so the outcome shows what the system reports after the change, not what the
  // change was meant to achieve.
  AutostartOutcome outcome{status(spec), *change};
  if (platform_ == Platform::Windows && !spec.environment.empty()) {
    // The Run value carries a command line only.
    outcome.status.notes.push_back(
        std::string(kWindowsRunKey) + " holds a command line and no environment, so the " +
        std::to_string(spec.environment.size()) +
        " variables this session would have passed are not part of the registration; the daemon "
        "will inherit the login session's environment");
  }
  return outcome;
}

// The first status lets the branch leave foreign registrations alone; the second shows what
// remains after the removal.
std::expected<AutostartOutcome, AutostartError> AutostartEngine::disable(
    const AutostartSpec& spec) const {
  if (platform_ == Platform::Unsupported) {
    return std::unexpected(AutostartError::UnsupportedPlatform{std::string(kBuildOsName)});
  }
  const AutostartStatus before = status(spec);
  const auto change = (this->*branch().disable)(before);
  if (!change)
    return std::unexpected(change.error());
  return AutostartOutcome{status(spec), *change};
}

// Worked out from paths and names alone, so it says where this user's registration belongs, not
// that one exists. On Linux the status can carry a different path, when the unit was found in a
// system directory.
std::optional<std::string> AutostartEngine::registration_id() const {
  switch (platform_) {
    case Platform::Linux:
      return user_unit_path().string();
    case Platform::MacOs:
      return paths_.macos_plist_path(names_.label).string();
    case Platform::Windows:
      return std::string(kWindowsRunKey) + "\\" + names_.run_value_name;
    case Platform::Unsupported:
      return std::nullopt;
  }
  // Reached only if the platform holds a value outside the enumerators above.
  return std::nullopt;
}

// Passing both end iterators makes a difference in length a mismatch too, so one extra argument is
// enough. A spec whose argv cannot be built matches nothing.
bool argv_matches(const AutostartSpec& spec, std::span<const std::string> argv) {
  const auto expected = spec.argv();
  return expected && std::equal(expected->begin(), expected->end(), argv.begin(), argv.end());
}

// Fields that are not set are left out: state failed and exit status 1 give "state: failed, exit
// status 1", and a run with none of them gives an empty text.
std::string describe_run(const ServiceRun& run) {
  std::vector<std::string> parts;
  if (run.state)
    parts.push_back("state: " + *run.state);
  if (run.result)
    parts.push_back("result: " + *run.result);
  if (run.exit_status)
    parts.push_back("exit status " + std::to_string(*run.exit_status));
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::expected<void, std::error_code> remove_file_if_exists(const std::filesystem::path& path) {
  // Reported as an error instead of being treated as an absent file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // A file that is already gone counts as success, so a removal can be repeated. Unlinking a
  // symlink removes the link and leaves its target.
  if (auto removed = qv_platform::posix_host_calls()->unlink(path);
      !removed && removed.error().code != ENOENT) {
    return std::unexpected(std::error_code(removed.error().code, std::generic_category()));
  }
  return {};
}

}  // namespace qv_core::resident::autostart
