#include "qv_testkit/private_kitty.hpp"

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "private_server.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_platform/unix_socket_probe.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_testkit {
namespace {

using namespace std::chrono_literals;

// kitty compiles its shaders at start, which takes a while under a software
// renderer on a busy machine.
constexpr auto kStartLimit = 60s;

// kitty imports this file when it opens its first window. kitty 0.26 and
// later send a held command to their prewarm process whenever
// `kitty.child.is_prewarmable` says so; earlier ones have no such process.
constexpr std::string_view kNoPrewarmWatcher = R"(import os
import kitty.child
if hasattr(kitty.child, 'is_prewarmable'):
    kitty.child.is_prewarmable = lambda argv: False
open(os.environ['QV_TEST_KITTY_PREWARM_OFF'], 'w').close()
)";

// Whether "kitty @ ls" answers on `address` within a few seconds. Each ask
// is a Python start of its own (about half a second, most of it processor
// time), so it is asked only once something listens on the socket.
bool answers(const std::string& address, const std::filesystem::path& socket,
             const std::filesystem::path& home) {
  if (qv_platform::probe_unix_socket(socket) != qv_platform::SocketProbe::answered)
    return false;
  qv_proc_contain::Command ls("kitty");
  ls.args({"@", "--to", address, "ls"})
      .env("HOME", home.string())
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stdout(qv_proc_contain::Stdio::Null)
      .set_stderr(qv_proc_contain::Stdio::Null);
  auto child = ls.spawn();
  if (!child)
    return false;
  const auto status = child->wait();
  return status && *status == 0;
}

}  // namespace

std::expected<std::unique_ptr<PrivateKitty>, qv_base::ErrorChain> PrivateKitty::start(
    const std::string& config) {
  if (!find_program("kitty"))
    return std::unexpected(qv_base::ErrorChain("kitty is not on PATH (Debian package kitty)"));
  auto display = XvfbServer::start();
  if (!display)
    return std::unexpected(display.error());

  TempDir dir("qv-kitty");
  const std::filesystem::path home = dir.path() / "home";
  std::filesystem::create_directories(home / ".config" / "kitty");
  write_file(home / ".config" / "kitty" / "kitty.conf", config);
  const std::filesystem::path socket_path = dir.path() / "k.sock";
  const std::string address = "unix:" + socket_path.string();
  const std::filesystem::path log = dir.path() / "kitty.log";
  const qv_base::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

  // kitty hands each held command ("kitty +hold ...", what "--hold" makes of
  // a window's command) to a process it forked at start and allows that
  // process a fixed five seconds to answer, a limit a busy machine overruns.
  // The watcher, Python kitty runs in itself as its first window opens, has
  // this kitty start held commands as it starts any other, and then leaves
  // the mark `prewarm_off` to say so.
  const std::filesystem::path watcher = dir.path() / "no_prewarm.py";
  write_file(watcher, kNoPrewarmWatcher);
  const std::filesystem::path prewarm_off = dir.path() / "prewarm-off";

  qv_proc_contain::Command command("kitty");
  command
      .args({"--listen-on", address, "-o", "allow_remote_control=yes", "-o",
             "enabled_layouts=splits", "-o", "watcher=" + watcher.string()})
      .env("QV_TEST_KITTY_PREWARM_OFF", prewarm_off.string())
      .env("DISPLAY", (*display)->display())
      .env("HOME", home.string())
      .env("XDG_CONFIG_HOME", (home / ".config").string())
      .env_remove("WAYLAND_DISPLAY")
      .env_remove("KITTY_LISTEN_ON")
      .env_remove("KITTY_WINDOW_ID")
      .current_dir(home)
      .set_stdin(qv_proc_contain::Stdio::Null)
      .redirect_stdout(log_fd.get())
      .redirect_stderr(log_fd.get());
  auto child = command.spawn();
  if (!child)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("cannot start kitty", child.error().message()));
  const pid_t pid = child->pid();
  bool ended = false;
  const bool ready = eventually(
      [&] {
        const auto status = child->try_wait();
        ended = !status || status->has_value();
        return ended ||
               (std::filesystem::exists(prewarm_off) && answers(address, socket_path, home));
      },
      kStartLimit);
  if (ended)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("kitty exited at start", internal::file_text(log)));
  if (!ready) {
    internal::stop_server(pid);
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "kitty did not come up within " + std::to_string(kStartLimit.count()) + "s",
        internal::file_text(log)));
  }
  return std::unique_ptr<PrivateKitty>(new PrivateKitty(std::move(*display), std::move(dir), pid));
}

PrivateKitty::PrivateKitty(std::unique_ptr<XvfbServer> display, TempDir dir, pid_t pid)
    : display_(std::move(display)),
      dir_(std::move(dir)),
      pid_(pid),
      address_("unix:" + (dir_.path() / "k.sock").string()) {}

PrivateKitty::~PrivateKitty() {
  internal::stop_server(pid_);
}

}  // namespace qv_testkit
