#pragma once
// Starting a program with work done in the child between fork and exec: a
// change of root, of identity, a sandbox. Everything the child needs is
// built before the fork, so the child itself only makes async-signal-safe
// calls and works in a threaded process.
//
//   ChildPlan plan{.argv = {"tool", "-v"}, .environment = {"PATH=/usr/bin"},
//                  .program_candidates = program_candidates("tool", "/usr/bin"),
//                  .working_directory = "/work", .standard_streams = {in, out, err}};
//   auto pid = spawn(plan, &hook);   // or the hook's failure, or the exec's
//
// spawn waits for the child to reach its program. A caller that must not
// wait (the child may be held up before its exec by whoever it runs for)
// calls start, watches the child's start report on its own event loop, and
// reads it with read_start_report once it is readable.
//
// In the child, in this order: the signal mask is emptied and SIGPIPE set
// back to its default; the standard streams are installed; every other
// descriptor is marked close-on-exec; the hook runs; the working directory
// is changed; each candidate path is tried with execve. A failure at any
// step is reported to the parent, which reaps the child and fails the spawn.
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

// A child forked by start, on its way to its program.
struct StartingChild {
  pid_t pid = -1;
  // Becomes readable when the child runs its program (the pipe ends) or
  // fails before (its report). Reading it never blocks.
  qv_base::UniqueFd start_report;
};

// spawn without its wait: returns once the child is forked, failing before
// anything starts as spawn does. `plan` and `hook` are not used afterwards.
[[nodiscard]] std::expected<StartingChild, SpawnError> start(const ChildPlan& plan,
                                                             const PreExecHook* hook);

// What the child said on `start_report` so far: nullopt while it is on its
// way, success once its program runs, else why it could not start. A child
// that failed ends by itself; reaping it is left to the caller.
[[nodiscard]] std::optional<std::expected<void, SpawnError>> read_start_report(int start_report);

}  // namespace qv_platform::child_launch
