#pragma once
// A child process on a pseudo-terminal of its own, for code that behaves
// differently on a terminal: a tool that attaches to it, or a program that
// asks isatty().
//
//   qv_testkit::PtyChild client([&] {
//     ::execlp("tmux", "tmux", "-S", socket.c_str(), "attach", nullptr);
//     return 127;
//   });
//   ... the test drives what the child waits for ...
//   EXPECT_EQ(client.wait_for_exit(10s), 0);
//
// The child's standard streams and controlling terminal are the terminal's
// slave side (80 columns, 24 rows); it runs `body` and exits with what that
// returns. The parent drains what the child writes on a thread of its own,
// so the child never blocks on a full terminal. Destruction kills and
// collects a child still running. Fork only from a single-threaded test.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

class PtyChild {
 public:
  explicit PtyChild(const std::function<int()>& body);
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // Waits up to `limit` for the child to end and collects it: its raw wait
  // status, or nothing when it still ran at the limit (it is then killed and
  // collected, so a failing test leaves nothing behind). Later calls answer
  // the same.
  [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::nanoseconds limit);
  // Everything the child has written to its terminal so far.
  [[nodiscard]] std::string output() const;

 private:
  void drain();

  pid_t pid_ = -1;
  bool collected_ = false;
  std::optional<int> status_;
  qv_base::UniqueFd master_;
  mutable std::mutex mutex_;
  std::string output_;
  std::atomic<bool> stop_{false};
  std::thread drainer_;
};

}  // namespace qv_testkit
