/*
 * Runs a tmux server on a socket of its own in a temporary directory and ends it on destruction.
 * The constructor sets the environment and makes the socket's directory; no server starts until
 * some command needs one. Commands go through tmux(), which names the socket explicitly and bounds
 * the time, and query() adds a test failure when one fails. kill_server() learns the server's pid
 * first, so it can check that the process really ended.
 */
#include "qv_testkit/private_tmux.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <random>

#include "qv_base/text.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/process_census.hpp"

namespace qv_testkit {
namespace {

using namespace std::chrono_literals;

constexpr auto kTmuxLimit = 10s;

// A name no other test, and no server of the user's, uses.
std::string fresh_socket_name() {
  // The pid keeps processes running at the same time apart, and the random number keeps apart two
  // objects within one process.
  std::random_device entropy;
  return "qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(entropy());
}

}  // namespace

PrivateTmux::PrivateTmux() : dir_("qv-tmux"), socket_name_(fresh_socket_name()) {
  const std::string dir = dir_.path().string();
  const std::pair<const char*, const char*> settings[] = {
      {"TMUX_TMPDIR", dir.c_str()},
      {"HOME", dir.c_str()},
      {"XDG_CONFIG_HOME", dir.c_str()},
      {"TMUX_TEST_SOCKET", socket_name_.c_str()},
      {"SHELL", "/bin/sh"},
      {"TMUX", nullptr},
      {"TMUX_PANE", nullptr},
      {"NEXTEST", nullptr},
      {"TMUX_TEST_SESSION", nullptr},
      {"QV_TMUX_SOCKET", nullptr},
      {"QV_TMUX_COMMAND_TIMEOUT_SECS", nullptr},
      {"QV_MUX_TMUX_SIZE", nullptr},
  };
  for (const auto& [name, value] : settings)
    environment_.push_back(std::make_unique<ScopedEnv>(name, value));
  // tmux makes this directory for "-L" but not for "-S"; made here, the
  // test's own commands may start the server too.
  std::filesystem::create_directory(socket_path().parent_path());
  // tmux refuses a "-L" socket directory that other users can enter, so the mode must not depend
  // on the umask.
  std::filesystem::permissions(socket_path().parent_path(), std::filesystem::perms::owner_all);
}

PrivateTmux::~PrivateTmux() {
  kill_server();
}

std::filesystem::path PrivateTmux::socket_path() const {
  // This is the path tmux itself builds for "-L" from TMUX_TMPDIR, such as <dir>/tmux-1000/<name>
  // for user 1000, so both ways of naming the socket reach the same server.
  return dir_.path() / ("tmux-" + std::to_string(::getuid())) / socket_name_;
}

PrivateTmux::Reply PrivateTmux::tmux(const std::vector<std::string>& args) const {
  qv_proc_contain::Command command("tmux");
  // "-S" is an option of tmux itself and has to come before the command and its arguments.
  command.arg("-S").arg(socket_path().string()).args(args);
  auto output = qv_proc_contain::bounded_output::probe_output(std::move(command), kTmuxLimit);
  if (!output)
    return {.status = -1, .out = {}, .err = output.error().to_string()};
  return {.status = output->status,
          .out = std::move(output->standard_output),
          .err = std::move(output->standard_error)};
}

std::string PrivateTmux::query(const std::vector<std::string>& args) const {
  Reply reply = tmux(args);
  if (!reply.ok()) {
    ADD_FAILURE() << "tmux " << ::testing::PrintToString(args) << " failed: " << reply.err;
    return {};
  }
  // Drops one line end only: "a\n\n" comes back as "a\n", so an empty last line can still be seen.
  if (reply.out.ends_with('\n'))
    reply.out.pop_back();
  return reply.out;
}

bool PrivateTmux::running() const {
  // list-sessions does not start a server, so asking changes nothing.
  return tmux({"list-sessions"}).ok();
}

void PrivateTmux::kill_server() {
  // No socket: no server was ever started here (or a fake tmux answered).
  if (!std::filesystem::exists(socket_path()))
    return;
  // Has to come before kill-server, since afterwards nobody is left to answer. A failure here
  // means that no server listens behind the socket.
  const Reply pid_reply = tmux({"display-message", "-p", "#{pid}"});
  if (!pid_reply.ok())
    return;
  const std::string_view pid_text = qv_base::trim_ascii(pid_reply.out);
  pid_t pid = 0;
  std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  (void)tmux({"kill-server"});
  EXPECT_GT(pid, 0) << "tmux answered no server pid: " << pid_reply.out;
  if (pid > 0) {
    // A reply to kill-server does not prove that the process is gone, so its end is awaited
    // separately.
    EXPECT_TRUE(process_ends_within(pid, kTmuxLimit))
        << "the private tmux server " << pid << " outlived kill-server";
  }
}

}  // namespace qv_testkit
