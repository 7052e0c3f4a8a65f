#pragma once
// A child process forked for one test, for what must happen in another
// process: holding a lock, listening on a socket as another user, applying a
// sandbox profile.
//
//   qv_testkit::ForkedChild holder([&] { return take_the_lock(path); });
//   ASSERT_TRUE(holder.setup_succeeded());
//   EXPECT_TRUE(lock_is_held(path));   // the child keeps what it set up
//
// The child runs `setup`, tells the parent whether it succeeded, then waits
// until the parent releases it and exits; the parent's constructor returns
// only after the report, so the child's state is in place. Destruction
// releases the child and reaps it. Fork only from a single-threaded test.

#include <sys/types.h>

#include <functional>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

class ForkedChild {
 public:
  explicit ForkedChild(const std::function<bool()>& setup);
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  [[nodiscard]] bool setup_succeeded() const noexcept { return setup_succeeded_; }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd release_;
  bool setup_succeeded_ = false;
};

}  // namespace qv_testkit
