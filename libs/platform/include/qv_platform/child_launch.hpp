#pragma once
// Starting a program with work done in the child between its creation and
// exec: a change of root, of identity, a sandbox. Everything the child needs
// is built beforehand, so the child itself only makes async-signal-safe
// calls and works in a threaded process.
//
//   ChildPlan plan{.argv = {"tool", "-v"}, .environment = {"PATH=/usr/bin"},
//                  .program_candidates = program_candidates("tool", "/usr/bin"),
//                  .working_directory = "/work", .standard_streams = {in, out, err}};
//   auto pid = spawn(plan, &hook);   // or the hook's failure, or the exec's
//
// The child is created as posix_spawn creates it: it shares this process's
// memory, on a stack of its own, until it runs its program or ends, and the
// calling thread waits meanwhile (vfork). Nothing of the process is copied,
// so starting a child costs the same however much memory the process holds,
// and the other threads go on. In exchange the child never calls into
// glibc's process-wide state: identity changes are raw system calls (see
// pre_exec_calls.hpp), and every signal handler is set back to its default
// before a signal can reach the child.
//
// spawn returns once the child runs its program. A caller whose child may
// be held up on its way by whoever it already runs as calls start on a
// thread that may wait, and watches the start report from elsewhere: the
// child tells its pid there first, so the watcher can end it, and then why
// it failed, if it does; the report ends once the child runs its program or
// has ended.
//
// In the child, in this order: its pid is told on the report; every
// descriptor is closed but the standard streams' sources, the report and
// the hook's own (see PreExecHook::descriptors), which stay at their
// numbers; every handled signal is set back to its default, SIGPIPE too,
// and the signal mask is emptied; the standard streams are installed; the
// descriptors kept beyond them are marked close-on-exec; the hook runs; the
// working directory is changed; each candidate path is tried with execve. A
// failure at any step is reported, and the child ends.
//
// The closing comes before anything that can hold the child up (a hook's
// write to a pipe nobody reads, a directory on a file system whose server
// does not answer, a stop by the user it has become): a child held on its
// way keeps no other connection, pipe or file of this process open, so
// whoever waits for such a descriptor's last close does not wait for it.
//
// The working directory is entered after the hook, with the identity the
// hook left: a hook that drops privileges never has its child started in a
// directory only the dropped privileges could reach.

#include <sys/types.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "qv_base/fixed_text.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_platform::child_launch {

// Why the child could not go on: an error of the system, or a text of its
// own (an error of kind "other").
struct ChildFailure {
  int os_error = 0;
  qv_base::FixedText<1024> message;  // used when os_error is 0
};

// Work done in the child after its streams are in place, before its
// working directory is entered and the program runs.
class PreExecHook {
 public:
  virtual ~PreExecHook() = default;
  // Only async-signal-safe calls. False fails the spawn with `failure`.
  virtual bool run(ChildFailure& failure) const noexcept = 0;
  // The descriptors run uses, asked before the child is made: the child
  // keeps them open, at the same numbers, where it closes every other. Each
  // is above 2, or it would give way to a standard stream.
  [[nodiscard]] virtual std::vector<int> descriptors() const { return {}; }
};

struct ChildPlan {
  std::vector<std::string> argv = {};         // argv[0] is the name the program sees
  std::vector<std::string> environment = {};  // "NAME=value" each: exactly the child's
  // Paths tried in order with execve (see program_candidates).
  std::vector<std::string> program_candidates = {};
  std::optional<std::string> working_directory = {};
  // Descriptors that become the child's 0, 1 and 2; -1 keeps this process's.
  std::array<int, 3> standard_streams{-1, -1, -1};
};

struct SpawnError {
  std::error_code os_error;
  std::string message;  // a hook's own text, when it gave one

  // The hook's text, else "No such file or directory (os error 2)" and so on.
  [[nodiscard]] std::string text() const;
};

// The paths execve tries for `program`: the program itself when it holds a
// "/", else the program in each directory of `search_path` (a PATH value; an
// empty entry is the working directory; nullopt searches "/bin:/usr/bin").
[[nodiscard]] std::vector<std::string> program_candidates(
    std::string_view program, std::optional<std::string_view> search_path);

// Starts the child; its pid once the program runs. A NUL byte inside any
// text fails with invalid_argument and "nul byte found in provided data"
// before anything starts. `hook` may be null.
[[nodiscard]] std::expected<pid_t, SpawnError> spawn(const ChildPlan& plan,
                                                     const PreExecHook* hook);

// The child's stack, taken from the calling thread's own: start needs this
// much of it free (std::thread's default stack has room).
inline constexpr std::size_t kChildStackBytes = 256 * 1024;

// The pipe a child tells its start on. Both ends are close-on-exec and
// non-blocking.
struct StartReportPipe {
  qv_base::UniqueFd read_end;
  qv_base::UniqueFd write_end;  // goes to start
};

[[nodiscard]] std::expected<StartReportPipe, SpawnError> open_start_report();

// Creates the child and returns once it runs its program or has ended; the
// calling thread waits meanwhile, however long the child is held up on its
// way, until another thread ends it. Its pid, which the caller reaps, or
// why it could not be created (nothing started then); a failure of the
// child itself comes on the report. Fails as spawn does before anything
// starts. `report` is closed before returning.
[[nodiscard]] std::expected<pid_t, SpawnError> start(const ChildPlan& plan, const PreExecHook* hook,
                                                     qv_base::UniqueFd report);

// What a start report says, in this order: the child is there; then, only
// if it could not run its program, why; then the end of the report (the
// child runs its program or has ended, and start has returned), told by
// start itself, however many other children started meanwhile still hold a
// copy of the pipe's write end. A report that ends without ChildCreated
// belongs to a child that was never created.
struct ChildCreated {
  pid_t pid = -1;
};
struct ChildFailed {
  SpawnError error;
};
struct ReportEnded {};
using StartMessage = std::variant<ChildCreated, ChildFailed, ReportEnded>;

// The next message on `start_report`, nullopt while none has come. Never
// blocks; a report that cannot be read fails with the read's error.
[[nodiscard]] std::optional<std::expected<StartMessage, SpawnError>> read_start_message(
    int start_report);

}  // namespace qv_platform::child_launch
