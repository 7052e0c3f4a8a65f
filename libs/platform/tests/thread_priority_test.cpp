#include "qv_platform/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace qv_platform {
namespace {

// The nice value of thread `tid`; getpriority may return -1 as a value.
int nice_of_thread(pid_t tid) {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  EXPECT_EQ(errno, 0) << "getpriority of thread " << tid;
  return value;
}

// Only the worker gives way: the thread that started it (in a server, the
// event loop) keeps its priority, and so does the process as a whole.
TEST(ThreadPriority, OnlyTheCallingThreadGivesWay) {
  const pid_t loop = ::gettid();
  const int before = nice_of_thread(loop);
  int worker_before = 0;
  int worker_after = 0;
  std::thread([&] {
    worker_before = nice_of_thread(::gettid());
    give_way_to_other_threads();
    worker_after = nice_of_thread(::gettid());
  }).join();
  EXPECT_GT(worker_after, worker_before);
  EXPECT_EQ(nice_of_thread(loop), before);
}

}  // namespace
}  // namespace qv_platform
