// Request scopes: each request a serial of its own, nesting, and threads apart.

#include "qv_platform/request_scope.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace qv_platform {
namespace {

// Walks one thread through 0, `first`, a different inner serial, `first` again and 0, so ending a
// nested scope has to restore the enclosing serial rather than clear it.
TEST(RequestScope, EachRequestHasASerialOfItsOwnThatEndsWithIt) {
  EXPECT_EQ(current_request_serial(), 0u) << "outside any request";
  std::uint64_t first = 0;
  {
    const RequestScope request;
    first = current_request_serial();
    EXPECT_NE(first, 0u);
    {
      const RequestScope inner;
      EXPECT_NE(current_request_serial(), first);
    }
    EXPECT_EQ(current_request_serial(), first) << "the outer request again";
  }
  EXPECT_EQ(current_request_serial(), 0u);
  // Opened after the first request has ended, so a serial handed out again would show here.
  const RequestScope next;
  EXPECT_NE(current_request_serial(), first) << "a later request is another one";
}

TEST(RequestScope, AnotherThreadServesNoneOfThisThreadsRequest) {
  const RequestScope request;
  // Starts nonzero, so the 0 expected below must come from the other thread.
  std::uint64_t seen = 1;
  std::thread([&] { seen = current_request_serial(); }).join();
  EXPECT_EQ(seen, 0u);
}

}  // namespace
}  // namespace qv_platform
