/*
 * Keeps a duplicate of the old standard input and copies it back over descriptor 0 when the scope
 * ends.
 */
#include "qv_mux_testing/stdin_from_null.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace qv_mux_testing {

StdinFromNull::StdinFromNull() : saved_(::dup(STDIN_FILENO)) {
  // O_CLOEXEC does not pass to the copy dup2 makes, so child processes get /dev/null as input too.
  const qv_base::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ::dup2(null.get(), STDIN_FILENO);
}

StdinFromNull::~StdinFromNull() {
  ::dup2(saved_.get(), STDIN_FILENO);
}

}  // namespace qv_mux_testing
