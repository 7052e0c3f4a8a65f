#pragma once
// A description of a child process to start: program, arguments, environment
// changes, working directory, standard streams and process group.
//
//   qv_proc_contain::Command command("git");
//   command.arg("ls-files").current_dir(root).set_stdout(Stdio::Piped);
//   auto child = command.spawn();
//
// Strings are byte strings, as the operating system takes them.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qv_proc_contain/child.hpp"

namespace qv_proc_contain {

// What a standard stream of the child is connected to.
enum class Stdio {
  Inherit,  // the same file as this process's stream
  Null,     // the null device
  Piped,    // a new pipe whose other end the Child holds
};

class Command {
 public:
  // `program` is a path (when it holds a "/") or a name looked up on PATH:
  // the child's PATH when this command sets one, else this process's PATH.
  explicit Command(std::string program);

  Command& arg(std::string argument);
  Command& args(const std::vector<std::string>& arguments);
  // Sets `name` to `value` in the child's environment.
  Command& env(std::string name, std::string value);
  // Removes `name` from the child's environment.
  Command& env_remove(std::string name);
  // Starts the child's environment empty instead of from this process's.
  Command& env_clear();
  Command& current_dir(std::filesystem::path dir);
  Command& set_stdin(Stdio stdio);
  Command& set_stdout(Stdio stdio);
  Command& set_stderr(Stdio stdio);
  // The child's standard output (error) becomes a copy of `fd`, an open file
  // of the caller's that must stay open until spawn returns. Replaces any
  // Stdio setting of that stream.
  Command& redirect_stdout(int fd);
  Command& redirect_stderr(int fd);
  // Moves the child into process group `pgid`; 0 makes it the leader of a new
  // group whose id is its pid.
  Command& process_group(pid_t pgid);
  // Makes the child the leader of a new session and process group, with no
  // controlling terminal, so that signals aimed at this process's terminal
  // or group do not reach it. Takes precedence over process_group().
  Command& new_session();
  // The child inherits its three standard streams and exactly `fds`, at
  // their own numbers (also when they are close-on-exec here); every other
  // descriptor of this process is closed in the child before the program
  // starts. Without this call the child inherits whatever is not
  // close-on-exec.
  Command& inherit_only(std::vector<int> fds);

  [[nodiscard]] const std::string& program() const noexcept { return program_; }
  // The arguments after the program (argv[1] onwards).
  [[nodiscard]] const std::vector<std::string>& arguments() const noexcept { return args_; }

  // Starts the child. Streams left unset are inherited. The child starts with
  // an empty signal mask and SIGPIPE at its default action. Fails with the
  // operating-system error of the start: no_such_file_or_directory when the
  // program does not exist, and so on; invalid_argument, before anything
  // starts, when the program, an argument, an environment name or value or
  // the directory holds a NUL byte.
  [[nodiscard]] std::expected<Child, std::error_code> spawn() const;

 private:
  [[nodiscard]] bool holds_nul_byte() const;

  struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt removes the variable
  };

  [[nodiscard]] std::vector<std::string> child_environment() const;

  std::string program_;
  std::vector<std::string> args_;
  std::vector<EnvChange> env_changes_;
  bool env_cleared_ = false;
  std::optional<std::filesystem::path> current_dir_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
  std::optional<int> stdout_file_;
  std::optional<int> stderr_file_;
  std::optional<pid_t> process_group_;
  bool new_session_ = false;
  std::optional<std::vector<int>> inherited_fds_;
};

}  // namespace qv_proc_contain
