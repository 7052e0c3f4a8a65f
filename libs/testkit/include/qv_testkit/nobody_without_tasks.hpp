#pragma once
// Turning the calling process (a forked child) into nobody with no tasks
// left: with its task limit at 0 it can start no thread and no child, which
// is how a test meets a host that has run out of tasks for one user.
//
//   const auto saved = qv_testkit::become_nobody_without_tasks();
//   if (!saved)
//     return saved.error();
//   ...                                   // nothing can start a thread here
//   ::setrlimit(RLIMIT_NPROC, &*saved);   // tasks back

#include <sys/resource.h>

#include <expected>
#include <string>

namespace qv_testkit {

// Drops every id to 65534 and the task limit to 0; the task limit it had,
// to give back, or what could not be done.
[[nodiscard]] std::expected<rlimit, std::string> become_nobody_without_tasks();

}  // namespace qv_testkit
