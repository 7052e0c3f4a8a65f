#pragma once
// What the tests of sandboxed launches share: a fixture whose daemon
// environment names a private trampoline log, staging root and sandbox
// journal, and the test helper copied where the throw-away user may run it.

#include <unistd.h>

#include <asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_support.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"
#include "qv_platform/sandbox_init.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon::server::launch_testing {

namespace fs = std::filesystem;

using qv_testkit::read_file;

inline std::string refusal_text(const types::Response& response) {
  const auto* error = std::get_if<types::response::ErrorText>(&response);
  return error == nullptr ? "<not an error>"
                          : std::string(error->value.begin(), error->value.end());
}

// The launches of these tests come from root, as through the daemon's own
// standard input; what a peer may launch is tried through the socket.
constexpr PeerCredentials kRootRequester{.effective_uid = 0, .effective_gid = 0};

// Every launch of these tests: the daemon's environment names a private
// trampoline log, staging root and sandbox journal; the helper lies in a
// directory the throw-away user may enter.
class SandboxLaunch : public ::testing::Test {
 protected:
  SandboxLaunch() {
    fs::permissions(scratch_.path(), fs::perms(0755));
    fs::create_directories(home_);
    fs::create_directories(staging_ / "sandbox-1" / "bin");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, helper_);
    fs::copy_file(QV_TEST_SANDBOX_HELPER, staging_ / "sandbox-1" / "bin" / "qv_sandbox_helper");
  }

  // The helper run with `action`, for the throw-away user, no chroot.
  types::MacosLaunchRequest request_for(std::string_view action) const {
    types::MacosLaunchRequest request;
    request.argv = bytes_of_all({helper_.string(), action});
    request.workdir = bytes_of("/");
    request.uid = kUser;
    request.gid = kUser;
    return request;
  }

  types::Response launch(types::MacosLaunchRequest request, const ReceivedFdGuard& fds = {}) {
    return qv_testkit::run_awaitable(
        io_, launch_quorvelfs_sandbox(std::move(request), fds, sessions_, {kRootRequester},
                                      server::PathLookupLanes::create(), timing_));
  }

  // Runs the daemon's side until every child it started has ended.
  void run_until_children_end() {
    ASSERT_TRUE(run_until(io_, [&] { return sessions_->count() == 0; })) << "a child did not end";
    io_.restart();
    io_.poll();
  }

  std::string trampoline() const { return read_file(log_path_); }

  // The pid of the child the log saw spawned last.
  pid_t spawned_pid() const {
    static const std::regex spawned(R"(spawned child pid=(\d+) )");
    std::smatch match;
    const std::string log = trampoline();
    if (!std::regex_search(log, match, spawned))
      return -1;
    return std::stoi(match[1]);
  }

  qv_testkit::TempDir scratch_{"qv-sandbox-launch"};
  fs::path home_ = scratch_.path() / "home";
  fs::path staging_ = scratch_.path() / "staging";
  fs::path helper_ = scratch_.path() / "qv_sandbox_helper";
  fs::path journal_ = scratch_.path() / "journal";
  fs::path log_path_ = home_ / "Library/Logs/quorvel/quorvelfs-trampoline.log";
  qv_testkit::ScopedEnv home_env_{"HOME", home_.string()};
  qv_testkit::ScopedEnv sudo_user_{"SUDO_USER", nullptr};
  qv_testkit::ScopedEnv staging_env_{std::string(kChrootStagingVariable), staging_.string()};
  qv_testkit::ScopedEnv journal_env_{qv_platform::sandbox::kInitJournalVariable, journal_.string()};
  qv_testkit::ScopedEnv timeout_env_{std::string(kSandboxTimeoutVariable), nullptr};
  asio::io_context io_;
  ActiveSessionsHandle sessions_ =
      ActiveSessions::create({.run_detached = [](std::function<void()> job) { job(); }});
  SandboxWatchTiming timing_{};
};

}  // namespace qv_fs_snapshots_daemon::server::launch_testing
