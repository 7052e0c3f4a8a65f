#pragma once
// A kitty terminal of one test's own: its private X server, a HOME whose
// kitty.conf the test writes, and a remote-control socket in a temporary
// directory, so tests never reach a person's kitty nor each other's.
//
//   auto kitty = qv_testkit::PrivateKitty::start();
//   if (!kitty) GTEST_SKIP() << kitty.error();
//   qv_testkit::ScopedEnv listen("KITTY_LISTEN_ON", (*kitty)->address());
//   qv_testkit::ScopedEnv home("HOME", (*kitty)->home().string());
//
// kitty runs with "--listen-on unix:<dir>/k.sock", "-o
// allow_remote_control=yes" and "-o enabled_layouts=splits", starts held
// commands without its prewarm process (whose fixed time limit a busy
// machine overruns), and is ready once "kitty @ ls" answers on that socket.
// kitty needs OpenGL; where it cannot draw, start() answers kitty's own log
// as the reason to skip.
// Destruction stops kitty, collects it and then stops the X server.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_testkit {

class PrivateKitty {
 public:
  // A kitty whose HOME holds `config` as .config/kitty/kitty.conf.
  [[nodiscard]] static std::expected<std::unique_ptr<PrivateKitty>, qv_base::ErrorChain> start(
      const std::string& config);

  PrivateKitty(const PrivateKitty&) = delete;
  PrivateKitty& operator=(const PrivateKitty&) = delete;
  ~PrivateKitty();

  // "unix:<dir>/k.sock", what KITTY_LISTEN_ON and "--to" take.
  [[nodiscard]] const std::string& address() const noexcept { return address_; }
  // The HOME kitty runs with; its .config/kitty/kitty.conf is the test's.
  [[nodiscard]] std::filesystem::path home() const { return dir_.path() / "home"; }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

 private:
  PrivateKitty(std::unique_ptr<XvfbServer> display, TempDir dir, pid_t pid);

  std::unique_ptr<XvfbServer> display_;
  TempDir dir_;
  pid_t pid_;
  std::string address_;
};

}  // namespace qv_testkit
