#include "qv_testkit/sole_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "qv_testkit/pipe.hpp"

namespace qv_testkit {
namespace {

std::size_t threads_running() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A detached thread, named "qv-lingering", that waits for its gate to
// close, then ends by itself, as a close stuck on a FUSE server does once
// the mount goes. Returns once the thread has its name.
void start_lingering_thread(int gate) {
  Pipe named = make_pipe();
  std::thread([gate, told = named.write_end.release()] {
    ::pthread_setname_np(::pthread_self(), "qv-lingering");
    (void)::close(told);
    char byte = 0;
    (void)::read(gate, &byte, 1);
  }).detach();
  char byte = 0;
  (void)::read(named.read_end.get(), &byte, 1);
}

TEST(AwaitSoleThread, ReturnsOnceADetachedThreadHasEnded) {
  Pipe gate = make_pipe();
  start_lingering_thread(gate.read_end.get());
  gate.write_end.reset();

  const auto alone = await_sole_thread(std::chrono::seconds(60));
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(threads_running(), 1U);
}

TEST(AwaitSoleThread, NamesTheThreadsStillRunningAtItsPatience) {
  Pipe gate = make_pipe();
  start_lingering_thread(gate.read_end.get());

  const auto alone = await_sole_thread(std::chrono::milliseconds(1));
  gate.write_end.reset();
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().find("(qv-lingering)"), std::string::npos) << alone.error();
  // Leaves the next test a process of one thread.
  EXPECT_TRUE(await_sole_thread(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace qv_testkit
