#pragma once
// An Emacs server of one test's own: "emacs -Q -nw" runs in a session of a
// private tmux server (its frames need a terminal), loads the vterm package
// when Debian's elpa-vterm is installed, and listens on a socket in the
// test's directory, which EMACS_SOCKET_NAME names for every emacsclient the
// code under test runs.
//
//   auto emacs = qv_mux_testing::PrivateEmacs::start(dir);
//   if (!emacs) GTEST_SKIP() << emacs.error();
//   if (!(*emacs)->has_vterm()) GTEST_SKIP() << qv_mux_testing::PrivateEmacs::kNeedsVterm;
//
// Destruction kills the tmux server, and with it Emacs, and restores
// EMACS_SOCKET_NAME.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace qv_mux_testing {

class PrivateEmacs {
 public:
  static constexpr std::string_view kNeedsVterm =
      "needs the vterm package in Emacs (Debian: elpa-vterm)";

  // A server whose socket, start-up file and readiness file live in `dir`,
  // once it listens; or why none came up (emacs, emacsclient or tmux
  // missing, or no answer within 30 seconds).
  [[nodiscard]] static std::expected<std::unique_ptr<PrivateEmacs>, qv_base::ErrorChain> start(
      const std::filesystem::path& dir);

  PrivateEmacs(const PrivateEmacs&) = delete;
  PrivateEmacs& operator=(const PrivateEmacs&) = delete;
  ~PrivateEmacs();

  // Whether the server loaded vterm, which starting a command needs.
  [[nodiscard]] bool has_vterm() const noexcept { return vterm_; }

 private:
  explicit PrivateEmacs(const std::filesystem::path& socket);

  std::unique_ptr<qv_testkit::PrivateTmux> tmux_;
  qv_testkit::ScopedEnv socket_;
  bool vterm_ = false;
};

}  // namespace qv_mux_testing
