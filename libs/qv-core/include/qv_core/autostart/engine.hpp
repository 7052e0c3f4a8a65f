#pragma once
// The login-registration engine: registers a program as a per-user login
// item, inspects the registration and removes it. One engine serves one
// platform branch (chosen by value) and one set of names:
//
//   AutostartEngine engine(QV_TRY(AutostartPaths::from_env()), names,
//                          system_command_runner(), ::getuid(), Platform::MacOs);
//   auto outcome = engine.enable(spec);   // Installed, Unchanged, Rewritten, ...
//   std::cerr << change_word(outcome->change) << " — " << outcome->status.summary();
//
// Every external command passes the elevation guard first; no path asks for
// administrator rights. Status never fails: problems become notes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_core/autostart/command.hpp"
#include "qv_core/autostart/failure.hpp"
#include "qv_core/autostart/paths.hpp"
#include "qv_core/autostart/records.hpp"

namespace qv_core::resident::autostart {

class AutostartEngine {
 public:
  AutostartEngine(AutostartPaths paths, AutostartNames names,
                  std::shared_ptr<const CommandRunner> runner, std::uint32_t uid,
                  Platform platform);

  [[nodiscard]] AutostartStatus status(const AutostartSpec& spec) const;
  [[nodiscard]] std::expected<AutostartOutcome, AutostartError> enable(
      const AutostartSpec& spec) const;
  [[nodiscard]] std::expected<AutostartOutcome, AutostartError> disable(
      const AutostartSpec& spec) const;

  // Where this engine's registration lives: the unit or property-list path,
  // or the Run key and value name; none on an unsupported platform.
  [[nodiscard]] std::optional<std::string> registration_id() const;

  [[nodiscard]] CommandSpec windows_install_command(const std::string& value) const;
  [[nodiscard]] CommandSpec windows_uninstall_command() const;

 private:
  // The runner behind the elevation guard: a refusal fails like the command.
  [[nodiscard]] std::expected<CommandOutput, Failure> capture(const CommandSpec& command) const;
  [[nodiscard]] std::expected<void, Failure> run(const CommandSpec& command) const;

  struct Branch;
  [[nodiscard]] const Branch& branch() const;

  void status_macos(const AutostartSpec& spec, AutostartStatus& status) const;
  void status_linux(const AutostartSpec& spec, AutostartStatus& status) const;
  void status_windows(const AutostartSpec& spec, AutostartStatus& status) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> enable_macos(
      const AutostartSpec& spec, const AutostartStatus& before) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> enable_linux(
      const AutostartSpec& spec, const AutostartStatus& before) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> enable_windows(
      const AutostartSpec& spec, const AutostartStatus& before) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> disable_macos(
      const AutostartStatus& before) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> disable_linux(
      const AutostartStatus& before) const;
  [[nodiscard]] std::expected<AutostartChange, Failure> disable_windows(
      const AutostartStatus& before) const;

  [[nodiscard]] std::string launchd_domain() const;
  [[nodiscard]] std::string launchd_target() const;
  [[nodiscard]] std::filesystem::path user_unit_path() const;
  [[nodiscard]] std::filesystem::path user_wants_link() const;
  [[nodiscard]] CommandSpec systemctl_user(std::vector<std::string> args) const;

  AutostartPaths paths_;
  AutostartNames names_;
  std::shared_ptr<const CommandRunner> runner_;
  std::uint32_t uid_;
  Platform platform_;
};

// Whether the requested command line (which must be renderable) equals `argv`.
[[nodiscard]] bool argv_matches(const AutostartSpec& spec, std::span<const std::string> argv);
// "state: <s>, result: <r>, exit status <n>", the present parts only.
[[nodiscard]] std::string describe_run(const ServiceRun& run);
// Deletes the file; a missing file is success.
[[nodiscard]] std::expected<void, std::error_code> remove_file_if_exists(
    const std::filesystem::path& path);

}  // namespace qv_core::resident::autostart
