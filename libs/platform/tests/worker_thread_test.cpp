/*
 * Checks threads started by WorkerThread::spawn(): the name and stack size they get, and what
 * becomes of them when the handle is dropped or the body throws. Where a worker writes its
 * findings into locals captured by reference, the test joins before reading them.
 */
#include "qv_platform/worker_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>

namespace {

using qv_platform::WorkerThread;

TEST(WorkerThread, RunsWithItsNameAndStackSize) {
  // Above the default of 8 MiB, so only the size asked for can explain it;
  // the C library may hand out a larger cached stack, never a smaller one.
  constexpr std::size_t kStack = 16 * 1024 * 1024;
  std::size_t stack = 0;
  char name[32] = {};
  auto worker = WorkerThread::spawn("qv-test-worker", kStack, [&] {
    pthread_attr_t attributes;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(worker);
  worker->join();
  EXPECT_FALSE(worker->joinable());
  EXPECT_GE(stack, kStack);
  EXPECT_STREQ(name, "qv-test-worker");
}

TEST(WorkerThread, AnEmptyNameLeavesTheThreadWithTheNameItInherits) {
  char inherited[32] = {};
  ::pthread_getname_np(::pthread_self(), inherited, sizeof inherited);
  char name[32] = {};
  auto worker = WorkerThread::spawn(
      "", 1024 * 1024, [&] { ::pthread_getname_np(::pthread_self(), name, sizeof name); });
  ASSERT_TRUE(worker);
  worker->join();
  // Without this, two empty buffers would also pass the comparison below.
  EXPECT_STRNE(inherited, "");
  EXPECT_STREQ(name, inherited);
}

TEST(WorkerThread, ADroppedHandleLetsTheWorkerFinishAndAThrowEndsOnlyIt) {
  std::promise<void> finished;
  {
    auto worker = WorkerThread::spawn("qv-test-detach", 1 << 20, [&] { finished.set_value(); });
    ASSERT_TRUE(worker);
  }
  // The handle is gone by now, so the promise is what tells that the body ran.
  finished.get_future().wait();
  // An int is thrown, so a handler for std::exception would miss it; an exception leaving the body
  // of a plain std::thread calls std::terminate and ends the process.
  auto throwing = WorkerThread::spawn("qv-test-throw", 1 << 20, [] { throw 42; });
  ASSERT_TRUE(throwing);
  throwing->join();
}

}  // namespace
