/*
 * Runs connect_trusted against real Unix sockets in a temporary directory, with a fake sandbox
 * that is told which pids count as sandboxed. One test sends bytes over the connection; the others
 * make the address, the connect, the sandbox check or the user check fail and compare the error.
 * Where sockets are counted, the first count is taken once the test's own socket exists, so an
 * equal count later means the attempt closed what it opened.
 */
#include "qv_ipc/connect.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "listener.hpp"
#include "qv_ipc/socket_address.hpp"
#include "qv_testkit/fake_sandbox.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using qv_base::IoError;
using qv_base::IoErrorKind;
using qv_ipc::connect_trusted;
using qv_ipc::IpcStream;
using qv_ipc::testing::listening_socket;
using qv_ipc::testing::path_of_length;
using qv_testkit::FakeSandbox;

class ConnectTrusted : public ::testing::Test {
 protected:
  // On this test's runtime, which outlives what the operation returns.
  template <class T>
  T run(asio::awaitable<T> operation) {
    return qv_testkit::run_awaitable(io_, std::move(operation));
  }

  std::expected<IpcStream, IoError> connect(const std::filesystem::path& path) {
    return run(connect_trusted(path, sandbox_));
  }

  // How many sockets this process holds, to show a failure left none open
  // (the runtime's own descriptors are no sockets).
  static std::size_t open_sockets() {
    std::size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code unreadable;
      // On an error read_symlink returns an empty path, so an entry that cannot be read is left
      // out of the count. The iterator's own descriptor is listed too, but links to a directory.
      if (std::filesystem::read_symlink(entry.path(), unreadable).native().starts_with("socket:"))
        ++sockets;
    }
    return sockets;
  }

  asio::io_context io_;
  FakeSandbox sandbox_;
  qv_testkit::TempDir dir_{"qv-ipc"};
};

TEST_F(ConnectTrusted, ListenerOfOurOwnUserGivesAWorkingStream) {
  // The longest path allowed, so the limit itself is shown to be accepted.
  const auto path = path_of_length(dir_.path(), qv_ipc::kMaxSocketPathBytes);
  const auto listener = listening_socket(path);

  auto stream = connect(path);
  ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
  // Linux completes the connect once the connection is in the listener's queue, so it could finish
  // before this accept on the same thread.
  const qv_base::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);

  const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
  // Stays empty until the completion handler runs, which tells a write that never finished from
  // one that failed.
  std::optional<std::expected<void, std::error_code>> written;
  asio::co_spawn(io_, stream->write_all(ping),
                 [&](std::exception_ptr, auto outcome) { written = outcome; });
  // An io_context that has run out of work stays stopped, and without restart() the next run()
  // would return at once.
  io_.restart();
  io_.run();
  ASSERT_TRUE(written && *written);
  char received[4] = {};
  ASSERT_EQ(::read(accepted.get(), received, sizeof received), 4);
  EXPECT_EQ(std::string_view(received, 4), "ping");
}

TEST_F(ConnectTrusted, PathsTheAddressCannotHoldFailBeforeAnySocketIsMade) {
  // Linux binds 104-byte paths, so the refusal is ours, not the kernel's.
  const auto too_long = path_of_length(dir_.path(), qv_ipc::kMaxSocketPathBytes + 1);
  const auto listener = listening_socket(too_long);
  const std::size_t before = open_sockets();

  const auto long_result = connect(too_long);
  // The length is given because the constructor would otherwise stop at the NUL and yield the
  // valid path "/tmp/a"; with 8 it keeps the NUL and the "b".
  const auto nul_result = connect(std::string("/tmp/a\0b", 8));

  ASSERT_FALSE(long_result.has_value());
  EXPECT_EQ(long_result.error(),
            IoError(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  ASSERT_FALSE(nul_result.has_value());
  EXPECT_EQ(nul_result.error(),
            IoError(IoErrorKind::InvalidInput, "paths must not contain interior null bytes"));
  EXPECT_EQ(open_sockets(), before);
}

TEST_F(ConnectTrusted, AbsentOrDeafSocketIsTheOperatingSystemsError) {
  const auto bound_only = dir_.path() / "deaf.sock";
  // Bound but not listening: the file exists, so connecting fails with ECONNREFUSED and not with
  // the ENOENT of the missing path.
  const auto not_listening = qv_ipc::testing::bound_socket(bound_only);
  const std::size_t before = open_sockets();

  const auto missing = connect(dir_.path() / "missing.sock");
  const auto refused = connect(bound_only);

  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::ConnectionRefused);
  EXPECT_EQ(open_sockets(), before) << "no socket is left open";
}

TEST_F(ConnectTrusted, SandboxedListenerIsRefused) {
  const auto path = dir_.path() / "daemon.sock";
  const auto listener = listening_socket(path);
  // The listener lives in this process, so the peer's pid is our own. The uid matches as well,
  // which leaves the sandbox check as the one that refuses.
  sandbox_.mark_sandboxed(::getpid());
  const std::size_t before = open_sockets();

  const auto result = connect(path);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            IoError(IoErrorKind::PermissionDenied, "refusing the listener at " + path.string() +
                                                       ": the peer runs under a Seatbelt profile"));
  EXPECT_EQ(open_sockets(), before);
}

TEST_F(ConnectTrusted, ListenerOfAnotherUserIsRefused) {
  QV_SKIP_UNLESS_ROOT();
  constexpr uid_t kNobody = 65534;
  const auto path = dir_.path() / "daemon.sock";
  // The kernel records the listener's credentials when it calls listen(), so
  // the child binds as root and listens as the other user.
  const qv_testkit::ForkedChild other_user([&] {
    static qv_base::UniqueFd listener;  // open until the child exits
    listener = qv_ipc::testing::bound_socket(path);
    // setgid comes first, since after setuid the process no longer has the right to change its
    // group. A failed step skips the rest and makes the setup fail.
    return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::listen(listener.get(), 8) == 0;
  });
  ASSERT_TRUE(other_user.setup_succeeded());

  // No pid is marked as sandboxed here, so the refusal must come from the uid check.
  const auto result = connect(path);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(result.error().to_string(), "refusing the listener at " + path.string() +
                                            ": the peer runs as uid 65534, not as " +
                                            "this process's uid " + std::to_string(::geteuid()));
}

}  // namespace
