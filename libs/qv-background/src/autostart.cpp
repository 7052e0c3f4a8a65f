/*
 * Registers and unregisters this program for start at login and words the result as one status
 * line. run_install and run_uninstall are the command entries: they settle which executable is
 * meant, describe it in a spec, pass that to an engine built for the host's runner, uid and
 * platform, and format the outcome. The paths, the uid and the running executable come from
 * AutostartHost, so a caller can supply its own. Once the current registration has been changed
 * without error, the one under the legacy names is disabled too.
 */
#include "qv_background/autostart.hpp"

#include "qv_base/try.hpp"
#include "qv_core/autostart/engine.hpp"
#include "qv_platform/own_process.hpp"

namespace qv_background::autostart {
namespace {

using qv_core::resident::autostart::AutostartEngine;
using qv_core::resident::autostart::change_word;

AutostartEngine engine_for(AutostartPaths paths, AutostartNames names, const AutostartHost& host) {
  return AutostartEngine(std::move(paths), std::move(names), host.runner, host.uid, host.platform);
}

std::expected<std::filesystem::path, Failure> running_executable(const AutostartHost& host) {
  auto executable = host.current_executable();
  if (!executable)
    return std::unexpected(
        Failure::from_os("failed to resolve the current executable", executable.error()));
  return std::move(*executable);
}

}  // namespace

AutostartNames registration_names() {
  return {"dev.quorvel.background", "Quorvel Background Process", "Quorvel background process",
          "quorvel-background.service"};
}

// Used here only to disable a registration; install_for_current_platform builds its engine with
// registration_names().
AutostartNames legacy_registration_names() {
  return {"dev.quorvel.tier1", "Quorvel Tier1", "Quorvel Tier-1 launcher", "quorvel-tier1.service"};
}

// Settled at compile time. Other systems still build and get Unsupported, which leaves the refusal
// to run time.
Platform build_platform() noexcept {
#if defined(__APPLE__)
  return Platform::MacOs;
#elif defined(__linux__)
  return Platform::Linux;
#else
  return Platform::Unsupported;
#endif
}

std::uint32_t AutostartHost::default_uid() noexcept {
  return qv_platform::real_uid();
}

std::expected<std::filesystem::path, std::error_code> AutostartHost::default_current_executable() {
  return qv_platform::current_executable();
}

AutostartSpec registration_spec(std::filesystem::path program) {
  AutostartSpec spec;
  spec.program = std::move(program);
  spec.names = registration_names();
  return spec;
}

// Without --binary this is the running executable. An absolute path passes unchanged, and a
// relative one is joined to the current directory: "bin/qv" given in /home/u becomes
// /home/u/bin/qv. Whether the file exists is not checked here.
std::expected<std::filesystem::path, Failure> install_program(
    const std::optional<std::string>& binary, const AutostartHost& host) {
  if (!binary)
    return running_executable(host);
  const std::filesystem::path given(*binary);
  // An empty path stays empty for the engine to refuse by name.
  if (given.empty() || given.is_absolute())
    return given;
  // The error_code overload reports an unreadable current directory as a value instead of
  // throwing.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(given, error);
  if (error) {
    return std::unexpected(Failure::from_os(
        "failed to resolve install --binary " + *binary + " against the current directory", error));
  }
  return absolute;
}

std::expected<AutostartOutcome, AutostartError> install_for_current_platform(
    const AutostartSpec& spec, const AutostartHost& host) {
  AutostartPaths paths = QV_TRY(host.resolve_paths());
  AutostartOutcome outcome =
      QV_TRY(engine_for(std::move(paths), registration_names(), host).enable(spec));
  // Reached only when enable succeeded, because QV_TRY returns early otherwise; a failed install
  // leaves the legacy registration as it was.
  remove_legacy_registration(host);
  return outcome;
}

std::expected<AutostartOutcome, AutostartError> uninstall_for_current_platform(
    const AutostartHost& host) {
  AutostartPaths paths = QV_TRY(host.resolve_paths());
  const AutostartEngine engine = engine_for(std::move(paths), registration_names(), host);
  // Resolved before anything is disabled, so a failure here leaves both registrations in place.
  const std::filesystem::path executable = QV_TRY(running_executable(host));
  AutostartOutcome outcome = QV_TRY(engine.disable(registration_spec(executable)));
  remove_legacy_registration(host);
  return outcome;
}

// Best effort: each failure is dropped, so clean-up cannot turn a finished install or uninstall
// into an error. The paths are resolved anew because the callers have moved theirs into their own
// engine.
void remove_legacy_registration(const AutostartHost& host) {
  auto paths = host.resolve_paths();
  if (!paths)
    return;
  const AutostartEngine engine = engine_for(std::move(*paths), legacy_registration_names(), host);
  const auto executable = host.current_executable();
  if (!executable)
    return;
  AutostartSpec spec = registration_spec(*executable);
  // registration_spec filled in the current names; they are replaced so that spec and engine agree
  // on the legacy ones.
  spec.names = legacy_registration_names();
  (void)engine.disable(spec);
}

std::string status_line(LoginItemCommand command, const AutostartOutcome& outcome) {
  const std::string_view name = command == LoginItemCommand::Install ? "install" : "uninstall";
  return "qv-background " + std::string(name) + ": " + std::string(change_word(outcome.change)) +
         " \u2014 " + outcome.status.summary();
}

std::expected<std::string, AutostartError> run_install(const std::optional<std::string>& binary,
                                                       const AutostartHost& host) {
  std::filesystem::path program = QV_TRY(install_program(binary, host));
  const AutostartOutcome outcome =
      QV_TRY(install_for_current_platform(registration_spec(std::move(program)), host));
  return status_line(LoginItemCommand::Install, outcome);
}

std::expected<std::string, AutostartError> run_uninstall(const AutostartHost& host) {
  const AutostartOutcome outcome = QV_TRY(uninstall_for_current_platform(host));
  return status_line(LoginItemCommand::Uninstall, outcome);
}

}  // namespace qv_background::autostart
