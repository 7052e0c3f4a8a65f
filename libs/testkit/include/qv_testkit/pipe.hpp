#pragma once
// A fresh pipe for tests that feed or starve a reader by hand.
//
//   auto pipe = qv_testkit::make_pipe();
//   start_reader(std::move(pipe.read_end));
//   pipe.write_end.reset();  // end of file for the reader

#include "qv_base/unique_fd.hpp"

namespace qv_testkit {

struct Pipe {
  qv_base::UniqueFd read_end;
  qv_base::UniqueFd write_end;
};

// Both ends close-on-exec. Throws std::system_error when no pipe can be made.
[[nodiscard]] Pipe make_pipe();

}  // namespace qv_testkit
