#include "qv_platform/child_launch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sanitizer/asan_interface.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "qv_base/io_error.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_platform::child_launch {
namespace {

constexpr std::string_view kNulInText = "nul byte found in provided data";
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// One message of a child's start report, written whole in one write (it
// fits in PIPE_BUF, so it never mingles with another).
struct Report {
  enum class Kind : int { created, failed, ended };
  Kind kind = Kind::failed;
  pid_t pid = -1;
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

// The kernel's sigaction for rt_sigaction: the child calls it raw, past any
// wrapper that keeps state or refuses glibc's own signals.
struct KernelSigaction {
  void* handler = nullptr;
  unsigned long flags = 0;
  void* restorer = nullptr;
  std::uint64_t mask = 0;
};
constexpr std::size_t kKernelSigsetBytes = sizeof(std::uint64_t);
constexpr int kHighestSignal = 64;

void set_signal_mask(int how, const std::uint64_t* mask, std::uint64_t* previous) noexcept {
  ::syscall(SYS_rt_sigprocmask, how, mask, previous, kKernelSigsetBytes);
}

void write_report(int report_pipe, const Report& report) noexcept {
  while (::write(report_pipe, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void report_and_exit(int report_pipe, const ChildFailure& failure) noexcept {
  Report report;
  report.os_error = failure.os_error;
  report.message_size = failure.message.size();
  std::memcpy(report.message, failure.message.data(), failure.message.size());
  write_report(report_pipe, report);
  ::_exit(127);
}

[[noreturn]] void report_os_error_and_exit(int report_pipe, int os_error) noexcept {
  ChildFailure failure;
  failure.os_error = os_error;
  report_and_exit(report_pipe, failure);
}

// Closes descriptors `first` to `last` of the child's own table. Kernels
// before 5.9 lack close_range: there each is closed in turn, up to `limit`,
// the most this process may have open.
void close_span(unsigned first, unsigned last, unsigned limit) noexcept {
  if (first > last || ::syscall(SYS_close_range, first, last, 0U) == 0)
    return;
  for (unsigned fd = first; fd <= last && fd < limit; ++fd)
    ::syscall(SYS_close, fd);
}

// Closes every descriptor above 2 but those in `kept` (ascending, each once,
// each above 2), which stay at their numbers.
void close_all_but(std::span<const int> kept, unsigned limit) noexcept {
  unsigned first = 3;
  for (const int fd : kept) {
    close_span(first, static_cast<unsigned>(fd) - 1, limit);
    first = static_cast<unsigned>(fd) + 1;
  }
  close_span(first, ~0U, limit);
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

// A handler of this process would run in the child on this process's
// memory: each goes back to its default while every signal is still
// blocked. Ignored signals stay ignored, as across exec, but SIGPIPE, which
// the program expects to end it.
void default_every_handler() noexcept {
  for (int signal = 1; signal <= kHighestSignal; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP)
      continue;
    KernelSigaction action;
    if (::syscall(SYS_rt_sigaction, signal, nullptr, &action, kKernelSigsetBytes) != 0)
      continue;
    if (action.handler == reinterpret_cast<void*>(SIG_DFL) ||
        (action.handler == reinterpret_cast<void*>(SIG_IGN) && signal != SIGPIPE))
      continue;
    const KernelSigaction by_default;
    ::syscall(SYS_rt_sigaction, signal, &by_default, nullptr, kKernelSigsetBytes);
  }
}

// What the child works from; it lives in the frame of start, which waits.
struct ChildArgs {
  const ChildPlan* plan;
  const PreExecHook* hook;
  char* const* argv;
  char* const* envp;
  int report_pipe;
  std::span<const int> kept;  // above 2, ascending: the streams' sources, the report, the hook's
  unsigned descriptor_limit;
};

// What the child keeps of this process's descriptors beyond 0, 1 and 2.
std::vector<int> descriptors_to_keep(const ChildPlan& plan, const PreExecHook* hook,
                                     int report_pipe) {
  std::vector<int> kept = hook != nullptr ? hook->descriptors() : std::vector<int>{};
  kept.insert(kept.end(), plan.standard_streams.begin(), plan.standard_streams.end());
  kept.push_back(report_pipe);
  std::erase_if(kept, [](int fd) { return fd < 3; });
  std::ranges::sort(kept);
  const auto repeated = std::ranges::unique(kept);
  kept.erase(repeated.begin(), repeated.end());
  return kept;
}

[[noreturn]] void run_child(const ChildArgs& args) noexcept {
  Report created;
  created.kind = Report::Kind::created;
  created.pid = static_cast<pid_t>(::syscall(SYS_getpid));
  write_report(args.report_pipe, created);
  // First, before any step that can hold the child up: until its program
  // runs, a copy of another client's connection or of a descriptor another
  // user passed would keep it open however long the child is held.
  close_all_but(args.kept, args.descriptor_limit);

  default_every_handler();
  const std::uint64_t none = 0;
  set_signal_mask(SIG_SETMASK, &none, nullptr);

  const ChildPlan& plan = *args.plan;
  if (const int error = install_streams(plan.standard_streams))
    report_os_error_and_exit(args.report_pipe, error);
  // Nothing of this process but the three streams reaches the program.
  for (const int fd : args.kept)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  if (args.hook != nullptr) {
    ChildFailure failure;
    if (!args.hook->run(failure))
      report_and_exit(args.report_pipe, failure);
  }

  if (plan.working_directory && ::chdir(plan.working_directory->c_str()) != 0)
    report_os_error_and_exit(args.report_pipe, errno);

  // As execvp: a candidate that does not exist or cannot be run is passed
  // over; permission denied is reported if nothing better turns up.
  int error = ENOENT;
  bool denied = false;
  for (const std::string& candidate : plan.program_candidates) {
    ::execve(candidate.c_str(), args.argv, args.envp);
    error = errno;
    if (error == EACCES)
      denied = true;
    else if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENAMETOOLONG)
      break;
  }
  report_os_error_and_exit(args.report_pipe, denied && error != ENOEXEC ? EACCES : error);
}

int child_entry(void* args) {
  run_child(*static_cast<const ChildArgs*>(args));
}

SpawnError last_os_error() {
  return SpawnError{{errno, std::system_category()}, {}};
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

std::expected<StartReportPipe, SpawnError> open_start_report() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(last_os_error());
  return StartReportPipe{.read_end = qv_base::UniqueFd(ends[0]),
                         .write_end = qv_base::UniqueFd(ends[1])};
}

std::expected<pid_t, SpawnError> start(const ChildPlan& plan, const PreExecHook* hook,
                                       qv_base::UniqueFd report) {
  if (holds_nul(plan)) {
    return std::unexpected(
        SpawnError{std::make_error_code(std::errc::invalid_argument), std::string(kNulInText)});
  }
  const auto argv = pointers_to(plan.argv);
  const auto envp = pointers_to(plan.environment);
  const std::vector<int> kept = descriptors_to_keep(plan, hook, report.get());
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const ChildArgs args{.plan = &plan,
                       .hook = hook,
                       .argv = argv.data(),
                       .envp = envp.data(),
                       .report_pipe = report.get(),
                       .kept = kept,
                       .descriptor_limit = open_max > 0 && open_max < long{INT32_MAX}
                                               ? static_cast<unsigned>(open_max)
                                               : 1U << 20};
  // In this thread's own stack, where the address sanitizer expects the
  // frames of the code it runs on this thread's memory.
  alignas(64) std::array<std::byte, kChildStackBytes> stack;
  // Until the child has set every handler back, no signal may reach it:
  // blocked here, glibc's own included, so it starts with all blocked.
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t previous = 0;
  set_signal_mask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(&child_entry, stack.data() + stack.size(),
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildArgs*>(&args));
  const int clone_error = errno;
  set_signal_mask(SIG_SETMASK, &previous, nullptr);
  // The child's frames left their marks there, which this frame's end does
  // not clear (nothing without the address sanitizer).
  ASAN_UNPOISON_MEMORY_REGION(stack.data(), stack.size());
  // The child runs its program or is gone: its report is whole. Its end is
  // said in so many words, since the pipe's own end waits for every copy of
  // the write end, and a child another thread starts meanwhile holds one
  // until its own program runs, as long as whoever holds it up likes.
  Report ended;
  ended.kind = Report::Kind::ended;
  write_report(report.get(), ended);
  if (pid < 0)
    return std::unexpected(SpawnError{{clone_error, std::system_category()}, {}});
  return pid;
}

std::optional<std::expected<StartMessage, SpawnError>> read_start_message(int start_report) {
  Report report;
  ssize_t got = 0;
  do {
    got = ::read(start_report, &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return std::nullopt;
  if (got < 0)
    return std::unexpected(last_os_error());
  if (got == 0 ||
      (got == static_cast<ssize_t>(sizeof report) && report.kind == Report::Kind::ended))
    return StartMessage{ReportEnded{}};
  if (got != static_cast<ssize_t>(sizeof report))
    return std::unexpected(SpawnError{std::make_error_code(std::errc::io_error), {}});
  if (report.kind == Report::Kind::created)
    return StartMessage{ChildCreated{.pid = report.pid}};
  SpawnError error{{report.os_error, std::system_category()}, {}};
  if (report.os_error == 0) {
    error.os_error = std::make_error_code(std::errc::operation_canceled);
    error.message.assign(report.message, std::min(report.message_size, sizeof report.message));
  }
  return StartMessage{ChildFailed{std::move(error)}};
}

std::expected<pid_t, SpawnError> spawn(const ChildPlan& plan, const PreExecHook* hook) {
  auto report = open_start_report();
  if (!report)
    return std::unexpected(std::move(report).error());
  const auto pid = start(plan, hook, std::move(report->write_end));
  if (!pid)
    return pid;
  // The child has run its program or ended; its copy of the report's write
  // end is gone a moment later.
  std::optional<SpawnError> failure;
  for (;;) {
    auto message = read_start_message(report->read_end.get());
    if (!message) {
      pollfd readable{.fd = report->read_end.get(), .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, -1) < 0 && errno != EINTR) {
        failure = last_os_error();
        break;
      }
      continue;
    }
    if (!*message) {
      failure = std::move(*message).error();
      break;
    }
    if (auto* failed = std::get_if<ChildFailed>(&**message))
      failure = std::move(failed->error);
    else if (std::holds_alternative<ReportEnded>(**message))
      break;
  }
  if (!failure)
    return pid;
  // A child that failed ends by itself; one whose report could not be read
  // is ended here.
  ::kill(*pid, SIGKILL);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(std::move(*failure));
}

}  // namespace qv_platform::child_launch
