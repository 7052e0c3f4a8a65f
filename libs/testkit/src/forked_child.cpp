/*
 * Keeps a forked child alive, after it has run a setup function, until its owner is destroyed. One
 * pipe carries the setup's outcome to the constructor, which waits for it; the other carries no
 * data, and its closing tells the child to exit.
 */
#include "qv_testkit/forked_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "qv_testkit/pipe.hpp"

namespace qv_testkit {
namespace {

ssize_t read_retrying(int fd, char* byte) {
  ssize_t got = 0;
  do {
    got = ::read(fd, byte, 1);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

ForkedChild::ForkedChild(const std::function<bool()>& setup) {
  Pipe report = make_pipe();
  Pipe release = make_pipe();
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed for a forked test child");
  if (pid_ == 0) {
    report.read_end.reset();
    // The child's own copy of the write end would keep its read below from ever meeting end of
    // file.
    release.write_end.reset();
    const char status = setup() ? 'y' : 'n';
    (void)::write(report.write_end.get(), &status, 1);
    char ignored = 0;
    (void)read_retrying(release.read_end.get(), &ignored);  // end of file: released
    ::_exit(0);
  }
  // With this copy closed, a child that dies before reporting gives end of file, and the status
  // stays 'n'.
  report.write_end.reset();
  release_ = std::move(release.write_end);
  char status = 'n';
  (void)read_retrying(report.read_end.get(), &status);
  setup_succeeded_ = status == 'y';
}

ForkedChild::~ForkedChild() {
  // Must come before the wait, since the child stays until this end closes.
  release_.reset();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace qv_testkit
