/*
 * Checks that a file lock lasts as long as the FlockGuard that holds it, and which modes exclude
 * each other. The fixture makes one temporary file, and the tests open it several times so that
 * descriptors compete inside one process. try_lock() answers in two layers: the outer result fails
 * when the call itself fails, while a lock held elsewhere is a success with an empty optional
 * inside.
 */
#include "qv_base/flock_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qv_base {
namespace {

// Each open() is its own open file description, hence its own lock owner,
// as if held by another process.
class FlockGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkstemp puts the chosen name in place of the X characters.
    // Only the path outlives SetUp; this first descriptor is closed when it returns.
    char name[] = "/tmp/qv-flock-XXXXXX";
    UniqueFd fd(::mkstemp(name));
    ASSERT_TRUE(fd);
    path_ = name;
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  UniqueFd open_file() const { return UniqueFd(::open(path_.c_str(), O_RDWR | O_CLOEXEC)); }

  std::string path_;
};

TEST_F(FlockGuardTest, ExclusiveExcludesEveryoneUntilReleased) {
  const UniqueFd first = open_file();
  const UniqueFd second = open_file();
  {
    auto held = FlockGuard::lock(first, LockMode::exclusive);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->mode(), LockMode::exclusive);
    // An exclusive lock conflicts with both modes, so neither attempt may yield a guard, yet
    // neither counts as an error.
    for (const LockMode mode : {LockMode::exclusive, LockMode::shared}) {
      auto attempt = FlockGuard::try_lock(second, mode);
      ASSERT_TRUE(attempt);
      EXPECT_FALSE(attempt->has_value());
    }
  }
  auto after = FlockGuard::try_lock(second, LockMode::exclusive);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->has_value());
}

TEST_F(FlockGuardTest, SharedLocksCoexistButExcludeExclusive) {
  const UniqueFd a = open_file();
  const UniqueFd b = open_file();
  const UniqueFd c = open_file();
  auto first = FlockGuard::try_lock(a, LockMode::shared);
  auto second = FlockGuard::try_lock(b, LockMode::shared);
  // Tests both layers at once: the call succeeded and the optional holds a guard.
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  auto writer = FlockGuard::try_lock(c, LockMode::exclusive);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->has_value());
}

TEST_F(FlockGuardTest, MovedGuardKeepsTheLock) {
  const UniqueFd first = open_file();
  const UniqueFd second = open_file();
  std::optional<FlockGuard> outer;
  {
    auto held = FlockGuard::lock(first, LockMode::exclusive);
    ASSERT_TRUE(held);
    // The moved-from guard is destroyed at the end of this block. If it still unlocked the file,
    // the attempt on the second descriptor below would succeed.
    outer.emplace(std::move(*held));
  }
  EXPECT_FALSE(FlockGuard::try_lock(second, LockMode::exclusive).value().has_value());
  outer.reset();
  EXPECT_TRUE(FlockGuard::try_lock(second, LockMode::exclusive).value().has_value());
}

TEST(FlockGuard, BadDescriptorIsAnError) {
  // Holds no open descriptor, so both calls must report EBADF as an outer error, not as a lock
  // that is merely busy.
  const UniqueFd none;
  const auto blocking = FlockGuard::lock(none, LockMode::shared);
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error(), std::errc::bad_file_descriptor);
  const auto attempt = FlockGuard::try_lock(none, LockMode::exclusive);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace qv_base
