#pragma once
// Running the external tools of the login registration (launchctl,
// systemctl, loginctl, reg) and collecting what they print.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_core/autostart/failure.hpp"

namespace qv_core::resident::autostart {

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;

  // The command line for messages: the program and the arguments, joined by
  // single spaces (no quoting).
  [[nodiscard]] std::string rendered() const;

  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

struct CommandOutput {
  std::string stdout_text;    // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;    // invalid UTF-8 replaced by U+FFFD
  std::optional<int> status;  // the exit code; absent when a signal ended the process
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs the command to its end. Fails only when it cannot be started.
  [[nodiscard]] virtual std::expected<CommandOutput, Failure> capture(
      const CommandSpec& command) const = 0;
  // Runs the command and requires exit code 0; otherwise fails with
  // "<command> exited with status Some(<n>)|None: <stderr, trimmed>".
  [[nodiscard]] virtual std::expected<void, Failure> run(const CommandSpec& command) const;
};

// Spawns the program (looked up on PATH) with the inherited environment, no
// standard input, and standard output and error captured.
class SystemCommandRunner final : public CommandRunner {
 public:
  [[nodiscard]] std::expected<CommandOutput, Failure> capture(
      const CommandSpec& command) const override;
};

// The one shared SystemCommandRunner (SYSTEM_COMMAND_RUNNER).
[[nodiscard]] std::shared_ptr<const CommandRunner> system_command_runner();

}  // namespace qv_core::resident::autostart
