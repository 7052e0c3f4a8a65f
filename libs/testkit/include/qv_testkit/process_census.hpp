#pragma once
// Which processes are children of this test process, read from /proc, so that
// tests can show they leave none behind.

#include <sys/types.h>

#include <vector>

namespace qv_testkit {

// The pids whose parent is this process, zombies included.
std::vector<pid_t> children_of_this_process();

}  // namespace qv_testkit
