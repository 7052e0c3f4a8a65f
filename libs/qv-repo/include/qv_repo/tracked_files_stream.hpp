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

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_proc_contain/child.hpp"
#include "qv_repo/error.hpp"

namespace qv_repo::tracked_files {

using error::VcsError;

class TrackedFilesStream {
 public:
  // Takes over `child`, whose standard output and standard error are piped.
  // `command` names the tool in errors ("git ls-files").
  TrackedFilesStream(qv_proc_contain::Child child, std::string command);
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
  //   - CommandFailed "tracked files command" with "Wait error: ..." when
  //     waiting for the tool failed.
  [[nodiscard]] std::expected<std::optional<std::string>, VcsError> next();

 private:
  struct State;
  void stop() noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace qv_repo::tracked_files
