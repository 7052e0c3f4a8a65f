#pragma once
// A private X server for one test: Xvfb on a display number it picks itself,
// so tests never draw on a person's screen nor collide with each other.
//
//   auto server = qv_testkit::XvfbServer::start();
//   if (!server) GTEST_SKIP() << server.error();
//   auto window = X11WindowAdapter::open(loop, {.display = (*server)->display()});
//
// The server runs "Xvfb -displayfd <fd> -screen 0 1280x800x24 -nolisten tcp"
// and is ready once it has written its display number; the fonts of this
// process are pinned to DejaVu first (pinned_fonts.hpp). Destruction stops
// the server and collects it, so a test leaves no child behind.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

struct XvfbOptions {
  // Extensions the server runs without ("XTEST"), for tests of what a
  // client does on a server that lacks one.
  std::vector<std::string> disabled_extensions;
};

class XvfbServer {
 public:
  // A running server, or why none could start (Xvfb missing or silent,
  // fonts missing): the reason a test skips with.
  [[nodiscard]] static std::expected<std::unique_ptr<XvfbServer>, qv_base::ErrorChain> start(
      const XvfbOptions& options = {});

  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer();

  // ":<number>", for XOpenDisplay or DISPLAY.
  [[nodiscard]] const std::string& display() const noexcept { return display_; }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

 private:
  XvfbServer(pid_t pid, std::string display, TempDir dir)
      : pid_(pid), display_(std::move(display)), dir_(std::move(dir)) {}

  pid_t pid_;
  std::string display_;
  TempDir dir_;
};

}  // namespace qv_testkit
