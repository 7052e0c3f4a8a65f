#pragma once
// A function run in a child process of its own, for what must happen in
// another process or as another user, such as a client that dropped its
// privileges; its text result comes back through a pipe.
//
//   qv_testkit::ForkedCall client([&] {
//     drop_privileges();
//     return exchange(socket, request);
//   });
//   ...                                     // the test goes on meanwhile
//   EXPECT_FALSE(client.finished());
//   EXPECT_EQ(client.result(), expected_reply);
//
// The child ends with the function: nothing of the test runs on in it. An
// exception the function throws becomes the result "<exception: {what}>".
// Fork only from a single-threaded test.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

class ForkedCall {
 public:
  explicit ForkedCall(const std::function<std::string()>& body);
  ForkedCall(const ForkedCall&) = delete;
  ForkedCall& operator=(const ForkedCall&) = delete;
  // Kills a child whose result was never asked for, and reaps it.
  ~ForkedCall();

  // Whether the child has delivered its result (or died), without waiting.
  [[nodiscard]] bool finished() const;
  // Waits for the child's result; later calls give the same text.
  [[nodiscard]] const std::string& result();

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd result_pipe_;
  std::optional<std::string> result_;
};

}  // namespace qv_testkit
