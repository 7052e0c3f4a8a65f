#pragma once
// Which processes are children of this test process, read from /proc, so that
// tests can show they leave none behind; and the means to show that a
// grandchild was killed rather than merely orphaned.
//
//   const qv_testkit::AdoptOrphans adopt;
//   run_something_that_starts_a_grandchild();
//   const auto status = qv_testkit::reap_child_within(grandchild_pid, 5s);
//   ASSERT_TRUE(status) << "the grandchild survived";

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace qv_testkit {

// The pids whose parent is this process, zombies included.
std::vector<pid_t> children_of_this_process();

// For its lifetime, orphaned descendants of this process become its children
// (instead of init's), so a test can wait for them.
class AdoptOrphans {
 public:
  AdoptOrphans();
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
  ~AdoptOrphans();
};

// Waits up to `limit` for `pid`, a child of this process (adopted or not), to
// end, and collects it: its wait status, or nothing when it was still running
// at the limit; such a survivor is then killed and collected, so a failing
// test leaves nothing behind either.
std::optional<int> reap_child_within(pid_t pid, std::chrono::nanoseconds limit);

// Waits up to `limit` for the process `pid`, which need not be a child of
// this one (a daemon a test started, say), to end: true when it has ended
// (or never existed), false when it still runs at the limit. Nothing is
// collected or killed.
bool process_ends_within(pid_t pid, std::chrono::nanoseconds limit);

}  // namespace qv_testkit
