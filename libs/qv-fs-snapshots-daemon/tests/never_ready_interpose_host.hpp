#pragma once
// A peer's interpose host that never gets ready. While a
// NeverReadyInterposeHost lives, a daemon started meanwhile runs the
// repository's test interpose host, which waits at a gate once it started;
// for the repository made here it never binds its socket, so the mount
// that started it waits for it until the mount gives up or is stopped.
//
//   const NeverReadyInterposeHost host(scratch / "host-gate", home / "repo");
//   ASSERT_EQ(host.trouble(), "");
//   start_daemon();
//   ... nobody asks for an interpose mount of home / "repo" ...
//   {
//     const qv_base::UniqueFd gate = host.gate_once_started();
//     ASSERT_TRUE(gate.valid());
//   }   // the host goes on, and never gets ready

#include <filesystem>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/fake_tool.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

class NeverReadyInterposeHost {
 public:
  // Makes the gate, a FIFO at `gate`, and `repository` (with its parents)
  // as nobody's, marked for the host never to bind.
  NeverReadyInterposeHost(const std::filesystem::path& gate,
                          const std::filesystem::path& repository);

  // Empty when the gate and the repository were made; otherwise what failed.
  [[nodiscard]] std::string trouble() const { return trouble_; }

  // Waits until the host started and opened its gate; the host goes on
  // once the returned end is closed. Invalid when the gate cannot be opened.
  [[nodiscard]] qv_base::UniqueFd gate_once_started() const;

 private:
  std::filesystem::path gate_;
  std::string trouble_;
  qv_testkit::ScopedEnv host_;
  qv_testkit::ScopedEnv gated_;
};

}  // namespace qv_fs_snapshots_daemon::peer_testing
