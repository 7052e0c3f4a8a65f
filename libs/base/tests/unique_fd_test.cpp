/*
 * Checks that UniqueFd closes its descriptor at scope exit and hands it over on a move, and that
 * QV_TRY passes the first error up through nested calls.
 */
#include "qv_base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "qv_base/try.hpp"

namespace {

bool is_open(int fd) {
  // Reading the descriptor flags changes nothing and fails with EBADF once the descriptor is
  // closed.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnScopeExitAndMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    qv_base::UniqueFd first(raw);
    qv_base::UniqueFd second = std::move(first);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

std::expected<int, std::string> half(int value) {
  if (value % 2 != 0)
    return std::unexpected("odd: " + std::to_string(value));
  return value / 2;
}

std::expected<int, std::string> quarter(int value) {
  const int once = QV_TRY(half(value));
  return QV_TRY(half(once));
}

TEST(Try, PropagatesTheFirstError) {
  EXPECT_EQ(quarter(8), 2);
  // The number in the message shows which step failed: 6 halves to 3, which the second call
  // rejects, while 5 fails in the first.
  EXPECT_EQ(quarter(6).error(), "odd: 3");
  EXPECT_EQ(quarter(5).error(), "odd: 5");
}

}  // namespace
