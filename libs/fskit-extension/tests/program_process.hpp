#pragma once
// A program run by a test in a child process, its standard output (and,
// when asked, its standard error) read line by line, for the tests of the
// mount program and of `make run`. The child gets a process group of its
// own, so a signal to the group reaches it and whatever it started.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace quorvelfs_fskit::testing {

enum class StandardError : std::uint8_t { inherited, with_output };

class ProgramProcess {
 public:
  ProgramProcess(std::vector<std::string> argv, StandardError standard_error) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    std::vector<char*> raw;
    for (std::string& word : argv)
      raw.push_back(word.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      if (standard_error == StandardError::with_output)
        ::dup2(pipe_fds[1], STDERR_FILENO);
      ::execvp(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    output_.reset(pipe_fds[0]);
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      (void)wait();
    }
  }

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // The next line of output; none at its end.
  std::optional<std::string> line() {
    std::string text;
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(output_.get(), &c, 1)) == 1 && c != '\n')
      text += c;
    if (got != 1 && text.empty())
      return std::nullopt;
    seen_ += text + "\n";
    return text;
  }

  // Reads lines until one starts with `prefix`; false when the output ended
  // first. Every line read is kept in `seen()`.
  bool read_until(std::string_view prefix) {
    while (const auto next = line()) {
      if (next->starts_with(prefix))
        return true;
    }
    return false;
  }

  // The rest of the output, up to its end.
  std::string rest() {
    std::string text;
    while (const auto next = line())
      text += *next + "\n";
    return text;
  }

  [[nodiscard]] const std::string& seen() const noexcept { return seen_; }

  void signal(int number) const { ::kill(pid_, number); }
  void signal_group(int number) const { ::kill(-pid_, number); }

  // The raw wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd output_;
  std::string seen_;
};

}  // namespace quorvelfs_fskit::testing
