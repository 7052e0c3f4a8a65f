#include "qv_platform/child_launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "qv_base/io_error.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_platform::child_launch {
namespace {

constexpr std::string_view kNulInText = "nul byte found in provided data";
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// What a child reports through the status pipe: written once, whole.
struct Report {
  int os_error = 0;
  std::size_t message_size = 0;
  char message[sizeof(ChildFailure::message)] = {};
};

// argv or envp as execve takes them; the texts stay owned by the plan.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

bool holds_nul(const ChildPlan& plan) {
  const auto any_nul = [](const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
      if (text.find('\0') != std::string::npos)
        return true;
    return false;
  };
  return any_nul(plan.argv) || any_nul(plan.environment) || any_nul(plan.program_candidates) ||
         (plan.working_directory && plan.working_directory->find('\0') != std::string::npos);
}

[[noreturn]] void report_and_exit(int status_pipe, const ChildFailure& failure) noexcept {
  Report report;
  report.os_error = failure.os_error;
  report.message_size = failure.message.size();
  std::memcpy(report.message, failure.message.data(), failure.message.size());
  while (::write(status_pipe, &report, sizeof report) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void report_os_error_and_exit(int status_pipe, int os_error) noexcept {
  ChildFailure failure;
  failure.os_error = os_error;
  report_and_exit(status_pipe, failure);
}

// Moves the chosen streams onto 0, 1 and 2. They are first copied above 2,
// so a source that is itself 0, 1 or 2 is not overwritten before its turn.
int install_streams(const std::array<int, 3>& streams) noexcept {
  std::array<int, 3> lifted{-1, -1, -1};
  for (std::size_t index = 0; index < streams.size(); ++index) {
    if (streams[index] < 0)
      continue;
    lifted[index] = ::fcntl(streams[index], F_DUPFD_CLOEXEC, 3);
    if (lifted[index] < 0)
      return errno;
  }
  for (int target = 0; target < 3; ++target) {
    const int source = lifted[static_cast<std::size_t>(target)];
    if (source >= 0 && ::dup2(source, target) < 0)
      return errno;
  }
  return 0;
}

[[noreturn]] void run_child(const ChildPlan& plan, const PreExecHook* hook,
                            const std::vector<char*>& argv, const std::vector<char*>& envp,
                            int status_pipe) noexcept {
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  if (const int error = install_streams(plan.standard_streams))
    report_os_error_and_exit(status_pipe, error);
  // Nothing of this process but the three streams reaches the program.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

  if (hook != nullptr) {
    ChildFailure failure;
    if (!hook->run(failure))
      report_and_exit(status_pipe, failure);
  }

  if (plan.working_directory && ::chdir(plan.working_directory->c_str()) != 0)
    report_os_error_and_exit(status_pipe, errno);

  // As execvp: a candidate that does not exist or cannot be run is passed
  // over; permission denied is reported if nothing better turns up.
  int error = ENOENT;
  bool denied = false;
  for (const std::string& candidate : plan.program_candidates) {
    ::execve(candidate.c_str(), argv.data(), envp.data());
    error = errno;
    if (error == EACCES)
      denied = true;
    else if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENAMETOOLONG)
      break;
  }
  report_os_error_and_exit(status_pipe, denied && error != ENOEXEC ? EACCES : error);
}

}  // namespace

std::string SpawnError::text() const {
  return message.empty() ? qv_base::os_error_text(os_error) : message;
}

std::vector<std::string> program_candidates(std::string_view program,
                                            std::optional<std::string_view> search_path) {
  if (program.find('/') != std::string_view::npos)
    return {std::string(program)};
  std::vector<std::string> candidates;
  std::string_view rest = search_path.value_or(kDefaultSearchPath);
  for (;;) {
    const auto end = rest.find(':');
    const std::string_view directory = rest.substr(0, end);
    candidates.push_back((directory.empty() ? std::string(".") : std::string(directory)) + "/" +
                         std::string(program));
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return candidates;
}

std::expected<StartingChild, SpawnError> start(const ChildPlan& plan, const PreExecHook* hook) {
  if (holds_nul(plan)) {
    return std::unexpected(
        SpawnError{std::make_error_code(std::errc::invalid_argument), std::string(kNulInText)});
  }
  const auto argv = pointers_to(plan.argv);
  const auto envp = pointers_to(plan.environment);
  // Non-blocking at both ends: the report fits in the empty pipe whole, and
  // the parent reads only what is there.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(SpawnError{{errno, std::system_category()}, {}});
  qv_base::UniqueFd status_read(ends[0]);
  qv_base::UniqueFd status_write(ends[1]);

  const pid_t pid = ::fork();
  if (pid < 0)
    return std::unexpected(SpawnError{{errno, std::system_category()}, {}});
  if (pid == 0)
    run_child(plan, hook, argv, envp, status_write.get());
  return StartingChild{.pid = pid, .start_report = std::move(status_read)};
}

std::optional<std::expected<void, SpawnError>> read_start_report(int start_report) {
  Report report;
  ssize_t got = 0;
  do {
    got = ::read(start_report, &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return std::nullopt;
  if (got == 0)
    return std::expected<void, SpawnError>{};  // the pipe closed on exec
  if (got != static_cast<ssize_t>(sizeof report))
    return std::unexpected(SpawnError{std::make_error_code(std::errc::io_error), {}});
  SpawnError error{{report.os_error, std::system_category()}, {}};
  if (report.os_error == 0) {
    error.os_error = std::make_error_code(std::errc::operation_canceled);
    error.message.assign(report.message, std::min(report.message_size, sizeof report.message));
  }
  return std::unexpected(std::move(error));
}

std::expected<pid_t, SpawnError> spawn(const ChildPlan& plan, const PreExecHook* hook) {
  auto child = start(plan, hook);
  if (!child)
    return std::unexpected(std::move(child).error());
  for (;;) {
    pollfd readable{.fd = child->start_report.get(), .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
      return std::unexpected(SpawnError{{errno, std::system_category()}, {}});
    auto report = read_start_report(child->start_report.get());
    if (!report)
      continue;
    if (*report)
      return child->pid;
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::move(*report).error());
  }
}

}  // namespace qv_platform::child_launch
