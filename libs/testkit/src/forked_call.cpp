/*
 * Runs a function in a forked child and brings the string it returns back through a pipe. The
 * child writes the text, or the message of a std::exception, and exits; the parent reads up to end
 * of file, reaps the child and keeps the text for later calls. A child whose result was never read
 * is killed on destruction.
 */
#include "qv_testkit/forked_call.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "qv_platform/host_calls.hpp"
#include "qv_testkit/pipe.hpp"

namespace qv_testkit {
namespace {

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ForkedCall::ForkedCall(const std::function<std::string()>& body) {
  Pipe pipe = make_pipe();
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed for a forked test call");
  if (pid_ == 0) {
    pipe.read_end.reset();
    std::string text;
    try {
      text = body();
    } catch (const std::exception& error) {
      text = std::string("<exception: ") + error.what() + ">";
    }
    // The parent reads what arrives; a failed write leaves it short.
    (void)qv_platform::posix_host_calls()->write_all(pipe.write_end.get(), text);
    ::_exit(0);
  }
  // Only the read end is kept: a write end left open in the parent would keep result() from ever
  // meeting end of file.
  result_pipe_ = std::move(pipe.read_end);
}

ForkedCall::~ForkedCall() {
  if (pid_ <= 0)
    return;
  if (!result_)
    ::kill(pid_, SIGKILL);
  reap(pid_);
}

bool ForkedCall::finished() const {
  if (result_)
    return true;
  pollfd ready{.fd = result_pipe_.get(), .events = POLLIN, .revents = 0};
  // A hang-up counts as well as data, so a child that wrote nothing is also seen to finish.
  return ::poll(&ready, 1, 0) > 0;
}

const std::string& ForkedCall::result() {
  if (!result_) {
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t count = ::read(result_pipe_.get(), chunk, sizeof chunk);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        break;
      text.append(chunk, static_cast<std::size_t>(count));
    }
    result_ = std::move(text);
    reap(pid_);
    // Once reaped, the id may go to another process, so the destructor must not signal it.
    pid_ = -1;
  }
  return *result_;
}

}  // namespace qv_testkit
