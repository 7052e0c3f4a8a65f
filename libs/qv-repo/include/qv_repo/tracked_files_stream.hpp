#pragma once
// The files a version-control tool tracks, read one by one from the output of
// its listing command while the tool runs.
//
//   while (true) {
//     auto path = stream.next();          // blocks until a line is ready
//     if (!path) { show(path.error()); break; }
//     if (!*path) break;                  // every file listed, tool succeeded
//     add(**path);
//   }
//
// Each line of the tool's standard output, trimmed of surrounding white
// space, is one path relative to the repository root as the tool printed it;
// blank lines are skipped. The stream may be moved to another thread.
//
// Once the tool's standard output has ended, the stream waits a bounded time
// for the tool to exit: a tool that closes its output and keeps running is
// killed and reaped then, and the stream ends with an error saying so, so the
// caller (the launcher's autocomplete) never hangs on it.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_proc_contain/child.hpp"
#include "qv_repo/error.hpp"

namespace qv_repo::tracked_files {

using error::VcsError;

// How long a listing tool may take to exit after its standard output ended.
inline constexpr std::chrono::nanoseconds kExitLimit = std::chrono::seconds(5);

class TrackedFilesStream {
 public:
  // Takes over `child`, whose standard output and standard error are piped.
  // `command` names the tool in errors ("git ls-files").
  TrackedFilesStream(qv_proc_contain::Child child, std::string command,
                     std::chrono::nanoseconds exit_limit = kExitLimit);
  TrackedFilesStream(TrackedFilesStream&&) noexcept;
  TrackedFilesStream& operator=(TrackedFilesStream&&) noexcept;
  TrackedFilesStream(const TrackedFilesStream&) = delete;
  TrackedFilesStream& operator=(const TrackedFilesStream&) = delete;
  // A stream dropped before its end kills and reaps the tool.
  ~TrackedFilesStream();

  // The next path; nothing once the output has ended and the tool has exited
  // successfully. Errors end the stream:
  //   - Io: reading failed, or a line is not valid UTF-8;
  //   - CommandFailed with the tool's exit code (-1 when a signal ended it)
  //     and its standard error (or, when that is empty, how it ended): the
  //     tool failed, so the listing may be incomplete;
  //   - CommandFailed with exit code -1 and "did not exit within 5s after its
  //     output ended and was killed" when the exit limit passed first;
  //   - CommandFailed "tracked files command" with "Wait error: ..." when
  //     waiting for the tool failed.
  [[nodiscard]] std::expected<std::optional<std::string>, VcsError> next();

 private:
  struct State;
  void stop() noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace qv_repo::tracked_files
