#pragma once
// The login item of qv-background: `install` registers a program to start
// when the user logs in, `uninstall` removes that registration. Both then
// remove, silently, the registration an earlier release made under names of
// its own, so an upgraded machine ends with at most the current one.
//
//   const auto line = run_install(config.mode.get_if<Tier1Mode::Install>()->binary);
//   if (line) write_diagnostic(*line);   // "qv-background install: installed — autostart: ..."
//
// The registration itself (launchd agent, systemd user unit) is the
// login-registration engine's; this layer chooses its names and program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "qv_core/autostart/command.hpp"
#include "qv_core/autostart/failure.hpp"
#include "qv_core/autostart/paths.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_background::autostart {

using qv_core::resident::autostart::AutostartError;
using qv_core::resident::autostart::AutostartNames;
using qv_core::resident::autostart::AutostartOutcome;
using qv_core::resident::autostart::AutostartPaths;
using qv_core::resident::autostart::AutostartSpec;
using qv_core::resident::autostart::CommandRunner;
using qv_core::resident::autostart::Failure;
using qv_core::resident::autostart::Platform;

// The launchd label, display name, description and systemd unit of the
// current registration, and of the one the earlier release made.
[[nodiscard]] AutostartNames registration_names();
[[nodiscard]] AutostartNames legacy_registration_names();

// The registration branch of the system this program is built for.
[[nodiscard]] Platform build_platform() noexcept;

// What the commands take from the machine; tests replace a part.
struct AutostartHost {
  std::function<std::expected<AutostartPaths, Failure>()> resolve_paths = &AutostartPaths::from_env;
  std::shared_ptr<const CommandRunner> runner =
      qv_core::resident::autostart::system_command_runner();
  std::uint32_t uid = default_uid();
  Platform platform = build_platform();
  std::function<std::expected<std::filesystem::path, std::error_code>()> current_executable =
      &default_current_executable;

  static std::uint32_t default_uid() noexcept;
  static std::expected<std::filesystem::path, std::error_code> default_current_executable();
};

// The current registration of `program`, started without arguments.
[[nodiscard]] AutostartSpec registration_spec(std::filesystem::path program);

// The program `install` registers: the --binary value, made absolute against
// the current directory when it is relative (the service manager starts it
// from elsewhere), else the running executable ("failed to resolve the
// current executable", caused by the system's error).
[[nodiscard]] std::expected<std::filesystem::path, Failure> install_program(
    const std::optional<std::string>& binary, const AutostartHost& host = {});

// Registers `spec` under the current names, then removes the earlier
// release's registration. Fails, changing nothing else, when the home
// directory cannot be resolved or the engine refuses or fails.
[[nodiscard]] std::expected<AutostartOutcome, AutostartError> install_for_current_platform(
    const AutostartSpec& spec, const AutostartHost& host = {});

// Removes the current registration, described through the running
// executable, then the earlier release's.
[[nodiscard]] std::expected<AutostartOutcome, AutostartError> uninstall_for_current_platform(
    const AutostartHost& host = {});

// Removes the earlier release's registration; every failure and outcome is
// dropped, since there is usually none to remove.
void remove_legacy_registration(const AutostartHost& host = {});

enum class LoginItemCommand : std::uint8_t { Install, Uninstall };

// "qv-background install: <change> — <status summary>" (an em dash), or the
// same for uninstall.
[[nodiscard]] std::string status_line(LoginItemCommand command, const AutostartOutcome& outcome);

// The two commands whole: the status line to print, or the error.
[[nodiscard]] std::expected<std::string, AutostartError> run_install(
    const std::optional<std::string>& binary, const AutostartHost& host = {});
[[nodiscard]] std::expected<std::string, AutostartError> run_uninstall(
    const AutostartHost& host = {});

}  // namespace qv_background::autostart
