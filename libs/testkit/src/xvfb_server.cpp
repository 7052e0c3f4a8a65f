#include "qv_testkit/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "private_server.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_testkit {

namespace {

using namespace std::chrono_literals;

// Xvfb compiles its keymap at start, which takes a moment on a busy machine.
constexpr auto kStartLimit = 20s;

// Reads the display number line from `fd` until `limit`: the number, or
// nothing when the server closed it or stayed silent.
std::optional<std::string> read_display_number(int fd, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms)
      return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
      return std::nullopt;
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  line.resize(line.find('\n'));
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return line;
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, qv_base::ErrorChain> XvfbServer::start(
    const XvfbOptions& options) {
  if (!find_program("Xvfb"))
    return std::unexpected(qv_base::ErrorChain("Xvfb is not on PATH (Debian package xvfb)"));
  if (const auto reason = pin_fonts())
    return std::unexpected(qv_base::ErrorChain(*reason));
  TempDir dir("qv-xvfb");
  const std::filesystem::path log = dir.path() / "xvfb.log";
  const qv_base::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  qv_proc_contain::Command command("Xvfb");
  // Without -noreset the server resets whenever its last client leaves, and
  // a client connecting while it does is refused: a test that closes one
  // connection and opens the next would fail now and then.
  command.args({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
  for (const std::string& extension : options.disabled_extensions)
    command.args({"-extension", extension});
  command.set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Piped)
      .redirect_stderr(log_fd.get());
  auto child = command.spawn();
  if (!child)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("cannot start Xvfb", child.error().message()));
  const pid_t pid = child->pid();
  const std::optional<std::string> number =
      read_display_number(child->stdout_pipe().get(), kStartLimit);
  if (!number) {
    internal::stop_server(pid);
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "Xvfb did not report a display within " + std::to_string(kStartLimit.count()) + "s",
        internal::file_text(log)));
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + *number, std::move(dir)));
}

XvfbServer::~XvfbServer() {
  internal::stop_server(pid_);
}

}  // namespace qv_testkit
