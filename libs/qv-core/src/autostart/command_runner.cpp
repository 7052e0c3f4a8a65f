#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "qv_base/try.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/autostart/command.hpp"
#include "text.hpp"

extern char** environ;

namespace qv_core::resident::autostart {
namespace {

using qv_base::UniqueFd;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(last_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Owns the spawn attributes' file actions for their lifetime.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their end together, so that a child filling one pipe
// while the other is drained cannot deadlock.
void drain(UniqueFd& out, UniqueFd& err, std::string& out_bytes, std::string& err_bytes) {
  std::array<pollfd, 2> fds = {pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&out_bytes, &err_bytes};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::string CommandSpec::rendered() const {
  std::string line = program;
  for (const std::string& arg : args)
    line += " " + arg;
  return line;
}

std::expected<void, Failure> CommandRunner::run(const CommandSpec& command) const {
  const CommandOutput output = QV_TRY(capture(command));
  if (output.status == 0)
    return {};
  const std::string status =
      output.status ? "Some(" + std::to_string(*output.status) + ")" : std::string("None");
  return std::unexpected(Failure(command.rendered() + " exited with status " + status + ": " +
                                 std::string(text::trim(output.stderr_text))));
}

std::expected<CommandOutput, Failure> SystemCommandRunner::capture(
    const CommandSpec& command) const {
  const auto spawn_failure = [&](std::error_code cause) {
    return std::unexpected(Failure::from_os("failed to execute " + command.rendered(), cause));
  };
  auto out = make_pipe();
  if (!out)
    return spawn_failure(out.error());
  auto err = make_pipe();
  if (!err)
    return spawn_failure(err.error());

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, no permission) from
  // posix_spawnp itself.
  if (const int error = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), nullptr,
                                       argv.data(), environ);
      error != 0) {
    return spawn_failure({error, std::generic_category()});
  }
  out->write.reset();
  err->write.reset();

  std::string out_bytes;
  std::string err_bytes;
  drain(out->read, err->read, out_bytes, err_bytes);

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR)
      return spawn_failure(last_error());
  }
  CommandOutput output{qv_base::utf8_lossy(out_bytes), qv_base::utf8_lossy(err_bytes),
                       std::nullopt};
  if (WIFEXITED(wait_status))
    output.status = WEXITSTATUS(wait_status);
  return output;
}

std::shared_ptr<const CommandRunner> system_command_runner() {
  static const auto runner = std::make_shared<const SystemCommandRunner>();
  return runner;
}

}  // namespace qv_core::resident::autostart
